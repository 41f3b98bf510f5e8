// What the composer reads: recipient suggestions, signatures and templates,
// and messages parsed for replying or forwarding.
#include <utility>

#include "app/data/mail.h"
#include "engine/engine.h"
#include "store/store.h"

namespace ostrel::data {

namespace {
constexpr int kSuggestions = 8;
}  // namespace

base::Result<std::vector<std::string>> Mail::RecipientSuggestions(const base::Context&, const std::string& text) const {
  auto contacts = Store->Contacts(text, kSuggestions);
  if (!contacts) return base::Fail(std::move(contacts.error()));
  std::vector<std::string> out;
  out.reserve(contacts->size());
  for (const store::Contact& c : *contacts) out.push_back(mime::Address{c.Name, c.Email}.Editable());
  return out;
}

std::pair<data::ComposerChoices, std::optional<base::Error>> Mail::ComposerChoices(const base::Context&,
                                                                                   int64_t accountID) const {
  // Each list is shown on its own, so one failing read leaves the other.
  data::ComposerChoices c;
  std::vector<base::Error> errs;
  if (auto sigs = Store->Signatures(accountID)) {
    c.Signatures = std::move(*sigs);
  } else {
    errs.push_back(std::move(sigs.error()));
  }
  if (auto tmpl = Store->Templates()) {
    c.Templates = std::move(*tmpl);
  } else {
    errs.push_back(std::move(tmpl.error()));
  }
  return {std::move(c), JoinErrors(std::move(errs))};
}

base::Result<mime::Parsed> Mail::ParseMessage(const store::Message& message) const { return Engine->Parsed(message); }

}  // namespace ostrel::data
