// The mail section's list column: the thread list over the view and the
// search, its selection and what the reader makes of it, the expanded
// conversations and the actions on their single messages. It owns the
// list's state and the search's; the search field's behaviour is the
// search bar's (search_bar.h). Implemented by family in thread_list.cpp,
// selection.cpp and expanded.cpp. UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/latest.h"
#include "app/data/mail.h"
#include "app/mail/search_bar.h"
#include "app/mail/selection.h"
#include "app/mail/thread_list.h"
#include "store/records.h"
#include "ui/core/reactive.h"

namespace ostrel::ui {
class Menu;
}

namespace ostrel::app {

class Composers;
class ImageCache;
class MailListHost;
class Services;
struct Reader;

class MailList {
 public:
  // Fills the list's row actions; builds nothing.
  MailList(Services& s, Reader& reader, ImageCache& images, Composers& composers, MailListHost& host);
  MailList(const MailList&) = delete;
  MailList& operator=(const MailList&) = delete;

  ThreadList list;
  SearchState search;
  // The bodies read ahead around an opened conversation (latest wins).
  LatestAction fetchAheadWork;

  // ---- Thread list (thread_list.cpp) ----

  // The key of the list's page: the view with the filtered search text, all
  // mail while searching with scope 1; tracked.
  data::MailboxKey currentMailbox() const;
  // Switches the list to v, keeping the current search text (dropped, with
  // the field, while searching all mail); top, no selection, limit 1000.
  void setView(store::View v);
  // Reloads the current page and every excerpt.
  void loadThreads();
  // Loads the shown page again: its first screen, count and whole page.
  void reloadPage();
  // Makes a loaded page the list's page.
  void commitMailbox(PagePtr page);
  // The list toolbar's title.
  std::string viewTitle() const;
  // The list column: toolbar, search bar and results.
  void listView();
  // The virtual list over the page memo; only while a view is built.
  void threadList(ui::Getter<PagePtr> page, ui::Getter<bool> loading);
  // The list from reports that its end is near: 1000 more when its page
  // is the current key's and came back full.
  void listNearEnd(const ThreadList::Element* from);
  void foldGroup(const std::string& label);
  // Drops the excerpt batch in flight.
  void cancelMatches();
  // Asks for the excerpts of the shown thread rows (ids ascending) that
  // have none yet, with the next few rows', in one batch; a batch in flight
  // that holds the shown rows goes on.
  void loadShownMatches(const std::string& query, const std::vector<int64_t>& ids);
  void requestMatches(std::shared_ptr<const FragmentBatch> batch);
  // Scrolls the shown list to its first row.
  void scrollListTop();
  // The thread's row becomes the lead row, centred in view; nothing when the
  // list does not hold it.
  void revealRow(int64_t thread);

  // ---- Selection (selection.cpp) ----

  // The conversations of the selected thread rows.
  std::vector<int64_t> selectedThreads() const;
  // What the selection designates for the reader.
  SelectedTarget selectedTarget() const;
  // The listed message the selection designates (a conversation's latest,
  // or the one message row); null for none, several or one not listed.
  // Untracked.
  const store::Message* selectedMessage() const;
  // Opens the selection when (section, thread, only) changes.
  void watchSelection();
  // Opens what the selection designates, unless the reader shows it.
  void openSelected();
  // Reads ahead the latest messages at +1, +2, +3, -1, +4, +5 around thread.
  void fetchAhead(int64_t thread);
  // Those messages, in that order; none when thread is not listed.
  std::optional<std::vector<store::Message>> aheadOf(int64_t thread) const;
  void listToolbar();
  // The summary of the selection (tracked).
  SelectionState selection() const;
  // "2 conversaciones y 1 mensaje".
  std::string selectionText() const;
  // The reader pane's content for a multiple selection.
  void selectionPanel();
  // The selection's buttons (tool buttons when toolbar).
  void selectionActions(bool toolbar);
  void selectionActionsFor(bool toolbar, ui::Getter<SelectionState> state);

  // ---- Expanded conversations (expanded.cpp) ----

  // Expands a conversation row (loading its messages) or folds it (its
  // messages go; a selected one leaves the selection on the conversation).
  void toggleThread(int64_t thread);
  // Loads the message rows of each expanded conversation, newest first;
  // an answer for one folded meanwhile is dropped.
  void loadSubs(const std::vector<int64_t>& threads);
  // A message among the loaded rows of the expanded conversations; tracked.
  std::pair<store::Message, bool> subMessage(int64_t id) const;
  // The messages of the selected message rows; tracked.
  std::vector<int64_t> selectedMessages() const;
  // Selected conversation rows plus selected message rows; tracked.
  int selectionCount() const;
  // An action on single messages and their copies ("Mensaje"): moves stay
  // within the view and first select the messages' conversations (closing
  // the reader showing one of them alone); flags reach every folder.
  void actOnMessages(std::vector<int64_t> ids, int action);
  // The menu of a message row: the selected message rows when it is one
  // of them, else it alone.
  void subMessageMenu(ui::Menu& menu, const store::Message& m);

 private:
  Services& s_;
  Reader& reader_;
  ImageCache& images_;
  Composers& composers_;
  MailListHost& host_;
};

}  // namespace ostrel::app
