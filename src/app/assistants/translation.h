// A message shown translated in place of its body, through the on-device
// assistant's companion program. Reads and writes only the reader's state.
#pragma once

#include <cstdint>
#include <memory>

namespace ostrel::data {
struct Mail;
}

namespace ostrel::app {

struct Reader;

class Translator {
 public:
  Translator(Reader& reader, std::shared_ptr<data::Mail> mail);

  // A message is active and the companion program is there.
  bool canTranslate() const;
  // Shows the active message translated and opens its card.
  void translate();
  // The translation shown in place of message id's body, while its view is built.
  void view(int64_t id);

 private:
  Reader& reader_;
  std::shared_ptr<data::Mail> mail_;
};

}  // namespace ostrel::app
