// What the reader asks of the rest of the application: the selection and
// its actions on conversations and messages, replies, tags, preferences and
// the assistant's menu. The application implements it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/records.h"
#include "ui/core/content_rules.h"
#include "ui/core/reactive.h"

namespace ostrel::mime {
struct Part;
}
namespace ostrel::ui {
class Menu;
}

namespace ostrel::app {

class ReaderHost {
 public:
  // Selected conversation rows plus selected message rows; tracked.
  virtual int selectedRows() const = 0;
  // The selection's buttons (tool buttons when toolbar).
  virtual void selectionButtons(bool toolbar) = 0;
  // No row selected.
  virtual void clearSelection() = 0;
  // An action code on conversations, or on single messages and their copies.
  virtual void actOnThreads(const std::vector<int64_t>& threads, int action) = 0;
  virtual void actOnMessageIDs(std::vector<int64_t> ids, int action) = 0;
  // Archive, trash or junk of one message, with the move's notice.
  virtual void moveOneMessage(int64_t id, int action) = 0;
  // Sets or clears a flag of one message, undoable under label.
  virtual void flagMessage(const std::string& label, const store::Message& m, const std::string& flag, bool on) = 0;
  // Reply (1), reply to all (2) or forward (3) of the open message, or of m.
  virtual void replyToShown(int kind) = 0;
  virtual void replyToMessage(int kind, const store::Message& m) = 0;
  // Opens m in the composer when it is a draft; empty for any other.
  virtual std::function<void()> draftEditor(const store::Message& m) = 0;
  // Sets or removes a tag on conversations.
  virtual void setThreadTag(std::vector<int64_t> threads, int64_t tagID, bool on) = 0;
  virtual void switchPref(const std::string& key, bool on) = 0;
  // The assistant's button and menu in the reader's toolbar.
  virtual void assistantMenu() = 0;
  // The selection panel shown in the reader for several rows.
  virtual void selectedRowsPanel() = 0;
  // Marks messages read.
  virtual void markRead(std::vector<int64_t> ids) = 0;
  // The sidebar's and the list's widths together; tracked.
  virtual float sidePanesWidth() const = 0;
  // The contact panel beside the reader, once the panes made it.
  virtual bool hasContactPanel() const = 0;
  virtual void showContactPanel() = 0;
  // Avatars of an account and of a sender.
  virtual void accountAvatar(int64_t accountID, float size) = 0;
  virtual void senderAvatar(const std::string& name, const std::string& email, float size) = 0;
  // The menus of a person and of a message's recipients.
  virtual void fillPersonMenu(ui::Menu& menu, const std::string& name, const std::string& email) = 0;
  virtual void fillRecipientsMenu(ui::Menu& menu, const store::Message& m) = 0;

  // The main content is built in a host's window rather than a main window.
  virtual bool mainViewHosted() const = 0;
  // The tracker rules bodies are shown with; none: no rules. Tracked.
  virtual ui::ContentRulesPtr blockedContentRules() const = 0;
  // A new composer for a "mailto:" link.
  virtual void openMailLink(const std::string& url) = 0;
  // The translation banner of a message shown translated.
  virtual void translationBanner(int64_t message) = 0;
  // Remote content of the sender's mail loads from now on.
  virtual void allowRemoteFrom(std::string sender) = 0;
  // The menu of an attachment of an open message.
  virtual void attachmentMenu(ui::Menu& menu, const mime::Part& part) = 0;
  // The reader tools' toolbar and a card's "more" menu.
  virtual void readerToolbar() = 0;
  virtual void fillCardMenu(ui::Menu& menu, const store::Message& m) = 0;
  // The body view inside a loaded message's open card.
  virtual void cardContent(int64_t message) = 0;
  // The assistant's summary card of the open conversation.
  virtual void summaryCard() = 0;

 protected:
  ~ReaderHost() = default;
};

}  // namespace ostrel::app
