// What the composers ask of the rest of the application: the account
// dialog, opening an attachment, the assistant's runs and configuration,
// the mail selection a draft is opened from, and the undo bar.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "mime/parse.h"
#include "store/records.h"
#include "ui/core/dispatch.h"

namespace ostrel::ai {
struct Config;
}

namespace ostrel::app {

struct Undoable;

// What the composers ask of the rest of the application.
class ComposerHost {
 public:
  // The account dialog, for a composer asked for while there is no account.
  virtual void openAccountDialog() = 0;
  // Opens a file of the composer as an attachment is opened from the reader.
  virtual void showAttachment(mime::Part part) = 0;
  // The configured assistant run on a prompt (see the assistants).
  virtual base::CancelFunc runAssistant(std::string system, std::string prompt, ui::PostFunc post,
                                        std::function<void(const std::string&)> partial,
                                        std::function<void(const base::Result<std::string>&)> done) = 0;
  // The assistant configuration; tracked.
  virtual ai::Config assistantConfig() const = 0;
  // The accounts' and identities' addresses in lower case; tracked.
  virtual std::set<std::string, std::less<>> ownAddresses() const = 0;
  // The listed message the mail selection leads to: the selected
  // conversation's latest, or its selected message; null when none.
  virtual const store::Message* selectedListMessage() = 0;
  // Makes record the newest undoable action, offered in the undo bar.
  virtual void offerUndo(std::shared_ptr<Undoable> record) = 0;

 protected:
  ~ComposerHost() = default;
};

}  // namespace ostrel::app
