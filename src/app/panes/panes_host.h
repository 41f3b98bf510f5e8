// What the side panes ask of the rest of the application: the mail
// section's conversations and menus, the stored attachments' commands,
// the senders' pictures, the user's own addresses, composing and the
// preferences. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "app/reader/attachments.h"
#include "store/records.h"

namespace ostrel::ui {
class Menu;
}

namespace ostrel::app {

class PanesHost {
 public:
  // The mail section with the conversation open in the reader.
  virtual void showThread(int64_t thread) = 0;
  // The mail section searching all mail from the address.
  virtual void searchFrom(const std::string& address) = 0;
  virtual void personMenu(ui::Menu& menu, const std::string& name, const std::string& email) = 0;
  virtual void messageMenu(ui::Menu& menu, const store::Message& m) = 0;
  virtual void threadRefMenu(ui::Menu& menu, int64_t thread, const std::string& subject) = 0;
  virtual void openStoredAttachment(store::AttachmentInfo a) = 0;
  virtual void storedAttachmentMenu(ui::Menu& menu, const store::AttachmentInfo& a) = 0;
  // count files into a folder the user picks.
  virtual void saveFilesToFolder(int count, FileGetter get) = 0;
  // The sender's picture (or initials) at that size, in the view being built.
  virtual void senderAvatar(const std::string& name, const std::string& email, float size) = 0;
  // The accounts' and identities' addresses in lower case (tracked reads).
  virtual std::set<std::string, std::less<>> ownedEmails() const = 0;
  // A new composer from a "mailto:" link.
  virtual void composeMailto(const std::string& link) = 0;
  virtual void setPref(const std::string& key, bool on) = 0;

 protected:
  ~PanesHost() = default;
};

}  // namespace ostrel::app
