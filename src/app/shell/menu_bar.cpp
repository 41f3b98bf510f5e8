#include "app/shell/menu_bar.h"

#include <QCoreApplication>
#include <QEvent>

#include "app/assistants/assistants.h"
#include "app/mail/actions.h"
#include "app/reader/reader_features.h"
#include "app/reader/reader_tools.h"
#include "app/panes/context_pane.h"
#include "app/shell/app.h"
#include "app/composer/composer.h"

namespace ostrel::app {

MenuEnabled menuEnabled(const MenuState& s) {
  if (!s.mail) return {};
  return {s.thread != 0 && s.count <= 1, s.count >= 1};
}

render::ApplicationMenu App::Menu() {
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
  a.ReplyWithAI = [this] { assistants->commands.ReplyWithAI(); };
  a.Search = [this] { Search(); };
  a.Summarize = [this] { assistants->summary.Summarize(); };
  a.SyncNow = [this] { SyncNow(); };
  a.ToggleContext = [this] { context->ToggleContext(); };
  a.ToggleRead = [this] { ToggleRead(); };
  a.ToggleStar = [this] { ToggleStar(); };
  a.ViewSource = [this] { ViewSource(); };
  a.ZoomMessage = [this](int step) { ZoomMessage(step); };
  // The updater's own item, when it offers one.
  if (opts.Updater) {
    platform::MenuItem u = opts.Updater->MenuItem();
    if (!u.label.empty()) {
      ui::NativeItem it;
      it.label = u.label;
      it.run = u.run;
      a.UpdateItem = it;
    }
  }
  render::ApplicationMenu m = render::MainMenu(a);
  // The platform's quit would close the composers without telling their
  // close guard that the program is quitting.
  for (ui::NativeMenu& menu : m.Menus)
    for (ui::NativeItem& it : menu.items)
      if (it.role == "quit") it.run = [this] { Quit(); };
  return m;
}

ui::MenuBar& App::installMenuBar(ui::Window& w) {
  render::ApplicationMenu m = Menu();
  ui::MenuBar& bar = w.InstallMenuBar(m.Menus);
  auto enable = m.Enabler(bar);
  refreshMenu = [this, enable] {
    MenuEnabled e = menuEnabled(MenuState{section.Peek() == Section::Mail, ui::Untrack([&] { return selectionCount(); }),
                                          reader.thread.Peek()});
    enable(e.message, e.selection);
  };
  refreshMenu();
  return bar;
}

void App::watchMenu() {
  ui::Watch<MenuState>([this] { return MenuState{section.Get() == Section::Mail, selectionCount(), reader.thread.Get()}; },
                       [this](const MenuState&) {
                         if (refreshMenu) refreshMenu();
                       });
}

void App::NewMessage() {
  update([this] { composers->openComposer(ComposeKind::New); });
}

void App::SyncNow() { syncMail(0); }

void App::Reply() {
  update([this] { replyToOpen(1); });
}

void App::ReplyAll() {
  update([this] { replyToOpen(2); });
}

void App::Forward() {
  update([this] { replyToOpen(3); });
}

void App::Archive() {
  update([this] { actOnSelection(ActArchive); });
}

void App::Delete() {
  update([this] { actOnSelection(ActTrash); });
}

void App::Junk() {
  update([this] { actOnSelection(ActJunk); });
}

void App::ToggleRead() {
  update([this] { actOnSelection(ActToggleRead); });
}

void App::ToggleStar() {
  update([this] { actOnSelection(ui::Untrack([&] { return selection(); }).unstarred ? ActStar : ActUnstar); });
}

void App::PrintMessage() {
  update([this] { features->printOpenMessage(); });
}

void App::ViewSource() {
  update([this] { tools->viewOpenSource(); });
}

void App::ZoomMessage(int step) {
  update([this, step] {
    if (reader.thread.Peek() != 0) features->zoomMessage(step);
  });
}

void App::Search() {
  update([this] { search.focus.Set(true); });
}

void App::OpenShortcutHelp() {
  update([this] {
    section.Set(Section::Mail);
    list.helpOpen.Set(true);
  });
}

void App::OpenSettings() {
  update([this] { settings->open(""); });
}

void App::OpenOperations() {
  update([this] { ops->open(); });
}

void App::Quit() {
  update([this] {
    quitting = true;
    // Nothing written is lost: changed composers become drafts first.
    composers->noteQuitDrafts(composers->saveChanged());
    // What QCoreApplication::quit sends: Qt closes every window first and
    // ignores the event when one refuses, and then the program goes on.
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    if (!quit.isAccepted()) quitting = false;
  });
}

}  // namespace ostrel::app
