/*
 * Turns the application menu's items into calls on the app's features and keeps their enabled
 * state in step with the window. Menu() fills in the actions and swaps the quit item's handler,
 * installMenuBar puts the result on a window and keeps the function that enables items, and
 * watchMenu calls refresh whenever the section, the selection or the open conversation changes.
 * The commands hold almost no logic of their own: they pass on to a feature, mostly inside
 * s_.update. Quit is the exception, with an order of steps that matters.
 */
#include "app/shell/menu_bar.h"

#include <QCoreApplication>
#include <QEvent>

#include "app/assistants/assistants.h"
#include "app/common/services.h"
#include "app/composer/composer.h"
#include "app/mail/actions.h"
#include "app/mail/mail_list.h"
#include "app/mail/mail_ops.h"
#include "app/panes/context_pane.h"
#include "app/reader/reader.h"
#include "app/reader/reader_features.h"
#include "app/reader/reader_tools.h"
#include "app/settings/operations_window.h"
#include "app/settings/settings_window.h"

namespace ostrel::app {

// Gives the message items first, then the selection items. With conversation 12 open and one row
// selected both are on; with three selected only the selection items are; with none selected but
// 12 still open only the message items are.
MenuEnabled menuEnabled(const MenuState& s) {
  // Outside the mail section both groups are off, even if a selection remains in the list.
  if (!s.mail) return {};
  return {s.thread != 0 && s.count <= 1, s.count >= 1};
}

MenuCommands::MenuCommands(Services& s, MenuFeatures f) : s_(s), f_(f) {}

render::ApplicationMenu MenuCommands::Menu() {
  render::MenuActions a;
  a.Archive = [this] { Archive(); };
  a.Delete = [this] { Delete(); };
  a.Forward = [this] { Forward(); };
  a.Junk = [this] { Junk(); };
  a.NewMessage = [this] { NewMessage(); };
  a.OpenOperations = [this] { OpenOperations(); };
  a.OpenSettings = [this] { OpenSettings(); };
  a.OpenShortcutHelp = [this] { OpenShortcutHelp(); };
  a.PrintMessage = [this] { PrintMessage(); };
  a.Reply = [this] { Reply(); };
  a.ReplyAll = [this] { ReplyAll(); };
  a.ReplyWithAI = [this] { f_.assistants.commands.ReplyWithAI(); };
  a.Search = [this] { Search(); };
  a.Summarize = [this] { f_.assistants.summary.Summarize(); };
  a.SyncNow = [this] { SyncNow(); };
  a.ToggleContext = [this] { f_.context.ToggleContext(); };
  a.ToggleRead = [this] { ToggleRead(); };
  a.ToggleStar = [this] { ToggleStar(); };
  a.ViewSource = [this] { ViewSource(); };
  a.ZoomMessage = [this](int step) { ZoomMessage(step); };
  // The updater's own item, when it offers one.
  if (s_.opts.Updater) {
    // Asked for each time the menu is built. An empty label means there is nothing to offer, and
    // UpdateItem stays unset.
    platform::MenuItem u = s_.opts.Updater->MenuItem();
    if (!u.label.empty()) {
      ui::NativeItem it;
      it.label = u.label;
      it.run = u.run;
      a.UpdateItem = it;
    }
  }
  // Built once the actions are complete, the updater's item included, because the menu is made
  // from them here.
  render::ApplicationMenu m = render::MainMenu(a);
  // The platform's quit would close the composers without telling their
  // close guard that the program is quitting.
  for (ui::NativeMenu& menu : m.Menus)
    for (ui::NativeItem& it : menu.items)
      if (it.role == "quit") it.run = [this] { Quit(); };
  return m;
}

ui::MenuBar& MenuCommands::installMenuBar(ui::Window& w) {
  render::ApplicationMenu m = Menu();
  ui::MenuBar& bar = w.InstallMenuBar(m.Menus);
  // The enabler has to come from the same menu that was installed on this bar. It is stored before
  // refresh(), which does nothing without it.
  enable_ = m.Enabler(bar);
  refresh();
  return bar;
}

void MenuCommands::refresh() {
  // The watcher may fire before a menu bar is installed; there is nothing to enable then, and
  // installMenuBar refreshes once itself.
  if (!enable_) return;
  // Read without tracking, so a caller that is itself being tracked does not come to depend on
  // these three values.
  MenuEnabled e = menuEnabled(MenuState{s_.section.Peek() == Section::Mail,
                                        ui::Untrack([&] { return f_.mailList.selectionCount(); }),
                                        f_.reader.thread.Peek()});
  enable_(e.message, e.selection);
}

void MenuCommands::watchMenu() {
  ui::Watch<MenuState>(
      [this] {
        // The same three values as in refresh(), this time tracked. The callback ignores the state
        // it is given and reads afresh, so an input added to one place must be added to the other.
        return MenuState{s_.section.Get() == Section::Mail, f_.mailList.selectionCount(), f_.reader.thread.Get()};
      },
      [this](const MenuState&) { refresh(); });
}

void MenuCommands::NewMessage() {
  s_.update([this] { f_.composers.openComposer(ComposeKind::New); });
}

void MenuCommands::SyncNow() { f_.mailOps.syncMail(0); }

void MenuCommands::Reply() {
  // The number picks the kind of answer: 1 reply, 2 reply to all, 3 forward.
  s_.update([this] { f_.mailActions.replyToOpen(1); });
}

void MenuCommands::ReplyAll() {
  s_.update([this] { f_.mailActions.replyToOpen(2); });
}

void MenuCommands::Forward() {
  s_.update([this] { f_.mailActions.replyToOpen(3); });
}

void MenuCommands::Archive() {
  s_.update([this] { f_.mailActions.actOnSelection(ActArchive); });
}

void MenuCommands::Delete() {
  s_.update([this] { f_.mailActions.actOnSelection(ActTrash); });
}

void MenuCommands::Junk() {
  s_.update([this] { f_.mailActions.actOnSelection(ActJunk); });
}

void MenuCommands::ToggleRead() {
  s_.update([this] { f_.mailActions.actOnSelection(ActToggleRead); });
}

void MenuCommands::ToggleStar() {
  s_.update([this] {
    // One decision for the whole selection, not a flip per message: if its unstarred flag is set
    // everything is starred, otherwise the stars are removed.
    bool unstarred = ui::Untrack([&] { return f_.mailList.selection(); }).unstarred;
    f_.mailActions.actOnSelection(unstarred ? ActStar : ActUnstar);
  });
}

void MenuCommands::PrintMessage() {
  s_.update([this] { f_.readerFeatures.printOpenMessage(); });
}

void MenuCommands::ViewSource() {
  s_.update([this] { f_.readerTools.viewOpenSource(); });
}

void MenuCommands::ZoomMessage(int step) {
  s_.update([this, step] {
    // Without an open conversation there is nothing to zoom, so the step is dropped.
    if (f_.reader.thread.Peek() != 0) f_.readerFeatures.zoomMessage(step);
  });
}

void MenuCommands::Search() {
  s_.update([this] { f_.mailList.search.focus.Set(true); });
}

void MenuCommands::OpenShortcutHelp() {
  s_.update([this] {
    // The help flag belongs to the mail list, whose view is built just in the mail section, so
    // that section is shown first.
    s_.section.Set(Section::Mail);
    f_.mailList.list.helpOpen.Set(true);
  });
}

void MenuCommands::OpenSettings() {
  s_.update([this] { f_.settings.open(""); });
}

void MenuCommands::OpenOperations() {
  s_.update([this] { f_.operations.open(); });
}

void MenuCommands::Quit() {
  s_.update([this] {
    // Set before any window is asked to close, so that the composers' close guard already sees it.
    s_.quitting = true;
    // Nothing written is lost: changed composers become drafts first.
    f_.composers.noteQuitDrafts(f_.composers.saveChanged());
    // What QCoreApplication::quit sends: Qt closes every window first and
    // ignores the event when one refuses, and then the program goes on.
    QEvent quit(QEvent::Quit);
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack
    // and its answer can be read on the next line.
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    // A window refused and the program stays open. The flag is cleared so that closing a composer
    // later counts as an ordinary close again.
    if (!quit.isAccepted()) s_.quitting = false;
  });
}

}  // namespace ostrel::app
