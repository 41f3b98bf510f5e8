// The controls around the reader's cards: the toolbar over the reader, the
// "more" menu of each card and the tag menu of open conversations. Owns no
// state; it acts on what the reader shows.
#pragma once

#include <cstdint>
#include <vector>

#include "store/records.h"
#include "ui/core/reactive.h"

namespace ostrel::ui {
class Menu;
}

namespace ostrel::app {

class AssistantCommands;
class Composers;
class MailActions;
class MailList;
class MailMenus;
class MailOps;
class MessageSources;
class Preferences;
class ReaderFeatures;
class Services;
struct Reader;

// The mail features the tools run: the list's selection, the actions, the
// menus' single-message moves, the tags, the assistant's menu, the
// preferences and the drafts' composer; and the widths of the panes left of
// the reader, which decide whether the contact panel fits.
struct ReaderToolsParts {
  MailList& list;
  MailActions& actions;
  MailMenus& menus;
  MailOps& ops;
  AssistantCommands& assistant;
  Preferences& prefs;
  Composers& composers;
  const ui::Signal<float>& sidebarWidth;
  const ui::Signal<float>& listWidth;
};

// UI thread.
class ReaderTools {
 public:
  // Builds nothing; the reader column calls it for its toolbar and its
  // cards' menus.
  ReaderTools(Services& s, Reader& reader, ReaderFeatures& features, MessageSources& sources, ReaderToolsParts parts);
  ReaderTools(const ReaderTools&) = delete;
  ReaderTools& operator=(const ReaderTools&) = delete;

  // The selection's actions with several rows selected, else the commands
  // of what the reader shows.
  void readerToolbar();
  // An action on the single message shown, else on the open conversation.
  void actOnShown(int action);
  void readerMessageMenu(ui::Menu& menu, const store::Message& m);
  // threadTagMenu with the open conversation's tags.
  void readerTags(ui::Menu& menu, std::vector<int64_t> threads);
  // Every tag as a check item (ticked when carried), picking one sets or
  // removes it on the threads; "Nueva etiqueta…" opens the tag dialog.
  void threadTagMenu(ui::Menu& menu, std::vector<int64_t> threads, const std::vector<store::Tag>& carried);
  // viewSource and saveMessage of the reader's active message.
  void viewOpenSource();
  void saveOpenMessage();

 private:
  Services& s_;
  Reader& reader_;
  ReaderFeatures& features_;
  MessageSources& sources_;
  ReaderToolsParts parts_;
};

}  // namespace ostrel::app
