// What the mail actions, the menus of mail items and the sidebar's rows ask
// of the parts of the application not handed to them at construction: the
// thread list and its selection, the search's scope, composing, the reader's
// tag menu, the "Por día" section, the sidebar's frame and the filter and tag
// dialogs. The application implements both interfaces. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/records.h"
#include "ui/core/reactive.h"

namespace ostrel::ui {
class Menu;
class Svg;
}  // namespace ostrel::ui

namespace ostrel::app {

struct ThreadList;
enum class ComposeKind;

class MailActionsHost {
 public:
  // The thread list: its shown conversations, rows, selection and lead.
  virtual ThreadList& conversationList() = 0;
  // The search's scope (1: all mail).
  virtual int searchScope() const = 0;
  // The conversations of the selected thread rows, the messages of the
  // selected message rows, and both counted; tracked.
  virtual std::vector<int64_t> selectedConversations() const = 0;
  virtual std::vector<int64_t> selectedMessageRows() const = 0;
  virtual int selectedRowCount() const = 0;
  // An action code on single messages and their copies.
  virtual void actOnMessageRows(std::vector<int64_t> ids, int action) = 0;
  // A new composer of that kind answering m.
  virtual void composeAnswer(ComposeKind kind, const store::Message& m) = 0;
  // Opens m in the composer when it is a draft; empty for any other.
  virtual std::function<void()> editDraftOf(const store::Message& m) = 0;
  // The tag submenu over threads, ticking the carried tags.
  virtual void tagMenu(ui::Menu& menu, std::vector<int64_t> threads, const std::vector<store::Tag>& carried) = 0;
  // A new composer to the address.
  virtual void writeTo(const std::string& address) = 0;
  // The mail section searching all mail from the address.
  virtual void searchSender(const std::string& address) = 0;
  // The "Por día" section filtered to the address.
  virtual void daysOf(const std::string& address) = 0;
  // The mail section with the conversation open in the reader.
  virtual void openThread(int64_t thread) = 0;

 protected:
  ~MailActionsHost() = default;
};

class SidebarRowsHost {
 public:
  // A foldable section of the sidebar with its add button and rows.
  virtual void foldableSection(const std::string& key, const std::string& title, const ui::Builder& addButton,
                               const ui::Builder& rows) = 0;
  // A row standing for v, highlighted while it is shown.
  virtual void mailboxRow(const std::string& key, const ui::Svg& icon, ui::Getter<std::string> label,
                          ui::Getter<int64_t> count, bool strong, const store::View& v) = 0;
  // The open state of a foldable row or section (false when new).
  virtual ui::Signal<bool> sidebarFold(const std::string& key) = 0;
  // The mail section shows v (the search text is not compared); tracked.
  virtual bool showsMailbox(const store::View& v) const = 0;
  // The mail section with v.
  virtual void showMailbox(const store::View& v) = 0;
  // The filter and tag dialogs on a copy (ID 0: a new one).
  virtual void editFilter(store::Filter f) = 0;
  virtual void editTag(store::Tag t) = 0;

 protected:
  ~SidebarRowsHost() = default;
};

}  // namespace ostrel::app
