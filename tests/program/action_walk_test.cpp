// Every action a person can reach in the main window does something one can
// see: each entry of the built menu bar, each button of the list's and the
// reader's toolbars and of the sidebar (and each item of the menus those
// buttons open), and the buttons of the empty states. The entries and
// buttons are found by walking what the program built, so one added without
// an expectation here fails as surely as one that does nothing.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/assistants/assistants.h"
#include "app/reader/source.h"
#include "app/composer/composer.h"
#include "app/shell/app.h"
#include "app/shell/menu_bar.h"
#include "base/time.h"
#include "demo/demo.h"
#include "mime/build.h"
#include "platform/dialogs.h"
#include "store/store.h"
#include "ui/controls/access.h"
#include "ui/testing/harness.h"
#include "walk.h"

namespace ostrel::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// ---- What a person can press ----

std::vector<ui::Element*> kids(ui::Element* e) {
  if (auto* s = qobject_cast<ui::ScrollElement*>(e)) return s->Content().Children();
  return e->Children();
}

// A button as found: its name is the keys from the walked region down to it,
// and, when it has no key of its own, its accessible name in brackets.
struct Button {
  std::string name;
  ui::Element* e = nullptr;
};

void buttonsUnder(ui::Element* e, const std::string& at, std::vector<Button>& out) {
  for (ui::Element* k : kids(e)) {
    if (!k->isVisible()) continue;
    std::string path = at;
    if (!k->KeyName().empty()) path += (path.empty() ? "" : "/") + k->KeyName();
    if (ui::AccessibleRole(k) == QAccessible::Button && k->isEnabled())
      out.push_back({k->KeyName().empty() ? path + "[" + k->accessibleName().toStdString() + "]" : path, k});
    buttonsUnder(k, path, out);
  }
}

// "*" in a pattern stands for one number ("rows/folder-*").
bool matches(const std::string& pattern, const std::string& name) {
  const size_t star = pattern.find('*');
  if (star == std::string::npos) return pattern == name;
  if (name.compare(0, star, pattern, 0, star) != 0) return false;
  size_t i = star;
  while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
  return i > star && matches(pattern.substr(star + 1), name.substr(i));
}

// The number ending the last key of name ("rows/folder-12" → 12; 0 when none).
int64_t numberIn(const std::string& name) {
  size_t i = name.find_last_of("-");
  return i == std::string::npos ? 0 : std::atoll(name.c_str() + i + 1);
}

// A person's click in the middle of e.
void click(ui::Element* e) {
  QPointF at(e->width() / 2.0, e->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, at, e->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(e, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, e->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
  QApplication::sendEvent(e, &release);
}

// The enabled items of a menu that run something, submenus walked:
// "Sub/Item" → its item.
void itemsOf(const std::vector<ui::MenuItem>& items, const std::string& at,
             std::vector<std::pair<std::string, const ui::MenuItem*>>& out) {
  for (const ui::MenuItem& it : items) {
    if (it.kind == ui::MenuItem::Kind::Separator || !it.enabled) continue;
    const std::string path = at.empty() ? it.label : at + "/" + it.label;
    if (it.kind == ui::MenuItem::Kind::Submenu) itemsOf(it.items, path, out);
    else out.emplace_back(path, &it);
  }
}

// ---- The program and what each action is expected to do ----

struct ActionWalk;

// What one action must do: made ready by before (the state it needs),
// looked for by done after it ran, put back by after so that the next one
// starts from the main window alone. what names the effect in a failure.
struct Effect {
  std::string what;
  std::function<bool(ActionWalk&)> done;
  std::function<void(ActionWalk&)> before = {};
  std::function<void(ActionWalk&)> after = {};
  // What there is instead, for a failure's message.
  std::function<std::string(ActionWalk&)> found = {};
};

struct ActionWalk : Started {
  std::shared_ptr<platform::FakeFileDialogs> dialogs = std::make_shared<platform::FakeFileDialogs>();
  std::set<int64_t> used;  // conversations moved or marked already
  std::string current;     // the name of the action being checked
  std::vector<std::string> modals;  // class names of the modal dialogs that opened, each closed at once

  void startDemo() {
    start([this](app::Options& o) { o.Platform.Dialogs = dialogs; });
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_NE(program->demo(), nullptr) << "OSTREL_DEMO starts demo mode";
    ASSERT_TRUE(until([&] { return a->mailList->list.threads.Peek().size() >= 6; }, 30s)) << "the demo mail is listed";
  }

  std::vector<store::Message> messages() {
    std::vector<int64_t> ids;
    for (int64_t id = 1; id <= 400; ++id) ids.push_back(id);
    auto ms = a->Store()->Messages(ids);
    return ms ? *ms : std::vector<store::Message>{};
  }
  std::vector<store::Message> thread(int64_t id) {
    std::vector<store::Message> out;
    for (auto& m : messages())
      if (m.ThreadID == id) out.push_back(m);
    return out;
  }
  std::string roleOf(const store::Message& m) {
    for (const auto& [acc, fs] : a->folders.Peek())
      for (const store::Folder& f : fs)
        if (f.ID == m.FolderID) return f.Role;
    return "";
  }

  // Opens a listed inbox conversation, as a person clicks it, and waits for
  // a body of it in a web view; its thread ID. fresh: one not used before
  // (to move or mark), else the first still in the inbox.
  int64_t openInbox(bool fresh = true) {
    if (a->section.Peek() != app::Section::Mail || a->view.Peek().Role != store::RoleInbox) {
      store::View v;
      v.Kind = std::string(store::ViewRole);
      v.Role = std::string(store::RoleInbox);
      a->mainWindow->showView(v);
      h.Flush();
    }
    until([&] { return !a->mailList->list.threads.Peek().empty(); });
    for (const store::ThreadSummary& t : a->mailList->list.threads.Peek()) {
      const int64_t id = t.Latest.ThreadID;
      if (fresh && used.count(id)) continue;
      used.insert(id);
      const std::string row = "thread-" + std::to_string(id);
      if (!until([&] { return h.Exists(row); })) continue;
      h.Click(row);
      EXPECT_TRUE(until([&] {
        if (a->reader.thread.Peek() != id) return false;
        for (auto& [mid, b] : a->reader.bodies.Peek())
          if (b->web.Peek() && b->height.Peek() > 0) return true;
        return false;
      })) << "the conversation " << id << " opens";
      return id;
    }
    ADD_FAILURE() << "no unused conversation left in the inbox";
    return 0;
  }

  // Closes every composer and waits until they are gone.
  void closeComposers() {
    for (const app::ComposerPtr& c : std::vector<app::ComposerPtr>(a->composers->open))
      if (c->win) c->win->Close();
    EXPECT_TRUE(until([&] { return a->composers->open.empty(); })) << "the composers close";
    onMain();
  }

  // While armed, a modal dialog that opens (a print dialog runs its own
  // loop inside the click) is noted and rejected at once.
  std::unique_ptr<QTimer> modalWatch;
  void watchModals() {
    modalWatch = std::make_unique<QTimer>();
    QObject::connect(modalWatch.get(), &QTimer::timeout, [this] {
      if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        modals.push_back(d->metaObject()->className());
        d->reject();
      }
    });
    modalWatch->start(50);
  }

  // Runs one action and checks its effect; where names it in a failure.
  void check(const std::string& where, const Effect& e, const std::function<void()>& run) {
    SCOPED_TRACE(where);
    current = where;
    // A state that could not be made skips this action, not the ones after.
    const bool failedBefore = ::testing::Test::HasFatalFailure();
    if (e.before) e.before(*this);
    if (!failedBefore && ::testing::Test::HasFatalFailure()) {
      onMain();
      return;
    }
    run();
    h.Flush();
    EXPECT_TRUE(until([&] { return e.done(*this); }, 15s))
        << "\"" << where << "\" is dead: expected " << e.what << (e.found ? "; found " + e.found(*this) : "");
    if (e.after) e.after(*this);
    onMain();
    h.Flush();
  }
};

using Table = std::vector<std::pair<std::string, Effect>>;

const Effect* expectationFor(const Table& t, const std::string& name) {
  for (const auto& [pattern, e] : t)
    if (matches(pattern, name)) return &e;
  return nullptr;
}

// ---- Effects shared by the menu bar, the toolbars and the sidebar ----

// The conversation to act on: the open one, else the inbox's first; none
// without an account.
void openAny(ActionWalk& w) {
  if (w.a->reader.thread.Peek() == 0 && !w.a->accounts.Peek().empty()) w.openInbox(false);
}

Effect composerOpens(app::ComposeKind kind, const std::string& subjectStart, bool assistant = false) {
  auto before = std::make_shared<size_t>(0);
  return {"a composer (" + (subjectStart.empty() ? std::string("new") : subjectStart) + ")",
          [=](ActionWalk& w) {
            auto& open = w.a->composers->open;
            if (open.size() != *before + 1 || !open.back()->win || !open.back()->win->IsOpen()) return false;
            const app::ComposerPtr& c = open.back();
            return c->kind == kind && c->subject.Peek().rfind(subjectStart, 0) == 0 && (!assistant || c->ai.open.Peek());
          },
          [=](ActionWalk& w) {
            if (kind != app::ComposeKind::New) openAny(w);
            *before = w.a->composers->open.size();
          },
          [](ActionWalk& w) { w.closeComposers(); }};
}

Effect settingsOpen() {
  return {"the settings window",
          [](ActionWalk& w) { return w.a->settings->win && w.a->settings->win->IsOpen(); },
          [](ActionWalk& w) { ASSERT_FALSE(w.a->settings->win && w.a->settings->win->IsOpen()); },
          [](ActionWalk& w) { w.a->settings->win->Close(); }};
}

Effect sourceOpens() {
  auto before = std::make_shared<size_t>(0);
  return {"a source window",
          [=](ActionWalk& w) { return w.a->sources->windows().size() == *before + 1; },
          [=](ActionWalk& w) {
            openAny(w);
            *before = w.a->sources->windows().size();
          },
          [](ActionWalk& w) {
            for (auto& [id, win] : w.a->sources->windows()) win->Close();
            w.until([&] { return w.a->sources->windows().empty(); });
          }};
}

// The open conversation's inbox messages moved to a folder of role
// (archive, trash, junk); copies elsewhere (the user's replies) stay.
Effect movesTo(std::string_view role) {
  auto id = std::make_shared<int64_t>(0);
  return {"the open conversation moved from the inbox to the " + std::string(role) + " folder",
          [=, role = std::string(role)](ActionWalk& w) {
            bool moved = false;
            for (auto& m : w.thread(*id)) {
              if (w.roleOf(m) == store::RoleInbox) return false;
              moved = moved || w.roleOf(m) == role;
            }
            return moved;
          },
          [=](ActionWalk& w) { *id = w.openInbox(); }, {},
          [=](ActionWalk& w) {
            std::string s;
            for (auto& m : w.thread(*id)) s += std::to_string(m.ID) + " in \"" + w.roleOf(m) + "\" ";
            return s.empty() ? "no message of it" : s;
          }};
}

// A flag of the open conversation's newest message turned the other way.
Effect flips(bool store::Message::*flag, const char* name) {
  auto id = std::make_shared<int64_t>(0);
  auto was = std::make_shared<bool>(false);
  auto latest = [](ActionWalk& w, int64_t thread) {
    auto ms = w.thread(thread);
    return ms.empty() ? store::Message{} : ms.back();
  };
  return {std::string("the open conversation's ") + name + " flag turned",
          [=](ActionWalk& w) { return latest(w, *id).*flag != *was; },
          [=](ActionWalk& w) {
            *id = w.openInbox();
            ASSERT_TRUE(w.until([&] { return !w.thread(*id).empty(); }));
            // Opening marks read: wait for that before taking the state.
            w.until([&] { return latest(w, *id).Seen; }, 3s);
            *was = latest(w, *id).*flag;
          }};
}

// Mail put into the archive on the server shows only after a sync: the
// inbox alone is watched.
Effect syncs() {
  auto subject = std::make_shared<std::string>();
  auto n = std::make_shared<int>(0);
  return {"mail waiting in the server's archive fetched",
          [=](ActionWalk& w) {
            for (auto& m : w.messages())
              if (m.Subject == *subject) return true;
            return false;
          },
          [=](ActionWalk& w) {
            *subject = "Llegada " + std::to_string(++*n);
            mime::Outgoing o;
            o.From = {"Archivo remoto", "remoto@example.org"};
            o.To = {{std::string(demo::DisplayName), std::string(demo::DefaultEmail)}};
            o.Subject = *subject;
            o.Text = "Espera en el servidor.";
            o.Date = base::Time::Now();
            base::StringWriter out;
            ASSERT_TRUE(mime::Build(out, o));
            ASSERT_TRUE(w.program->demo()->Deliver("Archive", out.Str()));
            w.rest(1500ms);
            for (auto& m : w.messages()) ASSERT_NE(m.Subject, *subject) << "fetched without a sync";
          }};
}

Effect printDialog() {
  auto before = std::make_shared<size_t>(0);
  return {"the print dialog",
          [=](ActionWalk& w) {
            return w.modals.size() == *before + 1 && w.modals.back() == std::string("QPrintDialog");
          },
          [=](ActionWalk& w) {
            openAny(w);
            // What is printed is the page of a body.
            ASSERT_TRUE(w.until([&] {
              for (auto& [id, b] : w.a->reader.bodies.Peek())
                if (b->web.Peek() && b->height.Peek() > 0) return true;
              return false;
            })) << "a body shows";
            *before = w.modals.size();
          },
          {},
          [](ActionWalk& w) {
            std::string s;
            for (const std::string& m : w.modals) s += m + " ";
            return "modal dialogs: " + s + "; the active popup: " +
                   (QApplication::activePopupWidget() ? "one" : "none") + "; log: " +
                   (w.a->log->Lines().empty() ? "" : w.a->log->Lines().back());
          }};
}

Effect contextToggles() {
  auto was = std::make_shared<bool>(false);
  return {"the context panel switched",
          [=](ActionWalk& w) { return w.a->prefs.Peek().contextPanel != *was; },
          [=](ActionWalk& w) {
            openAny(w);
            *was = w.a->prefs.Peek().contextPanel;
          },
          [=](ActionWalk& w) { w.a->setPref("contextPanel", *was); }};
}

// ---- The menu bar ----

QLineEdit* searchEditor(ActionWalk& w) {
  ui::Element* field = w.h.Find("searchbar/search");
  return field ? field->findChild<QLineEdit*>() : nullptr;
}

// The main window's QLineEdit of the search field, with the keyboard focus.
QLineEdit* focusedSearch(ActionWalk& w) {
  QLineEdit* edit = searchEditor(w);
  if (!edit) return nullptr;
  w.a->Window()->Widget()->activateWindow();
  edit->setFocus();
  w.until([&] { return QApplication::focusWidget() == edit; }, 5s);
  return edit;
}

// The editing entries act on the field with the focus.
Effect edits(std::function<void(QLineEdit*)> prepare, std::function<bool(QLineEdit*)> done, const char* what) {
  auto edit = std::make_shared<QLineEdit*>(nullptr);
  return {what, [=](ActionWalk&) { return *edit && done(*edit); },
          [=](ActionWalk& w) {
            *edit = focusedSearch(w);
            ASSERT_NE(*edit, nullptr) << w.paths("");
            ASSERT_EQ(QApplication::focusWidget(), *edit) << "the search field takes the focus";
            prepare(*edit);
          },
          [=](ActionWalk& w) {
            (*edit)->clear();
            w.h.Press("searchbar/search", 0, ui::kKeyEscape);
            w.until([&] { return w.a->view.Peek().Query.empty(); });
          }};
}

std::string clipboard() { return QApplication::clipboard()->text().toStdString(); }

Effect windowState(const char* what, Qt::WindowState state) {
  return {what, [state](ActionWalk& w) { return (w.a->Window()->Widget()->windowState() & state) != 0; },
          [state](ActionWalk& w) { ASSERT_FALSE(w.a->Window()->Widget()->windowState() & state); },
          [](ActionWalk& w) {
            w.a->Window()->Widget()->showNormal();
            w.until([&] { return w.a->Window()->Widget()->windowState() == Qt::WindowNoState; });
          }};
}

Effect zooms(int start, int step) {
  auto zoom = [](ActionWalk& w) {
    return w.a->reader.zoom.Peek() != 0 ? w.a->reader.zoom.Peek() : w.a->prefs.Peek().reading.Zoom;
  };
  return {"the message zoomed from " + std::to_string(start) + " to " + std::to_string(step == 0 ? 100 : start + step),
          [=](ActionWalk& w) { return zoom(w) == (step == 0 ? 100 : start + step); },
          [=](ActionWalk& w) {
            openAny(w);
            w.a->reader.zoom.Set(start);
          },
          [](ActionWalk& w) { w.a->reader.zoom.Set(0); }};
}

Table menuBarTable() {
  using app::ComposeKind;
  return {
      {"Ostrel/Ajustes…", settingsOpen()},
      {"Archivo/Nuevo mensaje", composerOpens(ComposeKind::New, "")},
      {"Archivo/Sincronizar", syncs()},
      {"Archivo/Imprimir…", printDialog()},
      // The window in front: the composer it closes, and the main window stays.
      {"Archivo/Cerrar ventana",
       {"the composer in front closed",
        [](ActionWalk& w) { return w.a->composers->open.empty() && w.a->Window()->Widget()->isVisible(); },
        [](ActionWalk& w) {
          w.a->menuCommands->NewMessage();
          ASSERT_TRUE(w.until([&] { return !w.a->composers->open.empty() && w.a->composers->open.back()->win; }));
          QWidget* c = w.a->composers->open.back()->win->Widget();
          c->activateWindow();
          ASSERT_TRUE(w.until([&] { return QApplication::activeWindow() == c; }, 5s)) << "the composer is in front";
        },
        [](ActionWalk& w) { w.closeComposers(); }}},
      {"Edición/Deshacer", edits([](QLineEdit* e) { e->insert("hola"); }, [](QLineEdit* e) { return e->text().isEmpty(); },
                                 "the typed text undone")},
      {"Edición/Rehacer",
       edits([](QLineEdit* e) { e->insert("hola"); e->undo(); }, [](QLineEdit* e) { return e->text() == "hola"; },
             "the undone text back")},
      {"Edición/Cortar",
       edits([](QLineEdit* e) { e->setText("corte"); e->selectAll(); },
             [](QLineEdit* e) { return e->text().isEmpty() && clipboard() == "corte"; }, "the text cut")},
      {"Edición/Copiar",
       edits([](QLineEdit* e) { QApplication::clipboard()->clear(); e->setText("copia"); e->selectAll(); },
             [](QLineEdit* e) { return e->text() == "copia" && clipboard() == "copia"; }, "the text copied")},
      {"Edición/Pegar",
       edits([](QLineEdit* e) { QApplication::clipboard()->setText("pegado"); e->clear(); },
             [](QLineEdit* e) { return e->text() == "pegado"; }, "the clipboard pasted")},
      {"Edición/Seleccionar todo",
       edits([](QLineEdit* e) { e->setText("todo"); e->deselect(); },
             [](QLineEdit* e) { return e->selectedText() == "todo"; }, "the field's text selected")},
      {"Edición/Buscar",
       {"the keyboard focus in the search field",
        [](ActionWalk& w) { return QApplication::focusWidget() && QApplication::focusWidget() == searchEditor(w); },
        [](ActionWalk& w) {
          openAny(w);
          w.a->Window()->Widget()->activateWindow();
          w.h.Click("thread-" + std::to_string(w.a->reader.thread.Peek()));
          ASSERT_TRUE(w.until([&] { return QApplication::focusWidget() != searchEditor(w); }, 5s));
        },
        {}, [](ActionWalk& w) { return w.h.Focused(); }}},
      {"Mensaje/Responder", composerOpens(ComposeKind::Reply, "Re:")},
      {"Mensaje/Responder a todos", composerOpens(ComposeKind::ReplyAll, "Re:")},
      {"Mensaje/Reenviar", composerOpens(ComposeKind::Forward, "Fwd:")},
      {"Mensaje/Resumir con IA",
       {"a summary of the open conversation started",
        [](ActionWalk& w) { return w.a->assistants->summary.shown.Peek() && !w.a->assistants->summary.key.empty(); },
        [](ActionWalk& w) {
          openAny(w);
          ASSERT_FALSE(w.a->assistants->summary.shown.Peek());
        }}},
      {"Mensaje/Responder con IA…", composerOpens(ComposeKind::Reply, "Re:", true)},
      {"Mensaje/Archivar", movesTo(store::RoleArchive)},
      {"Mensaje/Eliminar", movesTo(store::RoleTrash)},
      {"Mensaje/Marcar como leído/no leído", flips(&store::Message::Seen, "read")},
      {"Mensaje/Destacar o quitar destacado", flips(&store::Message::Flagged, "star")},
      {"Mensaje/Marcar como no deseado", movesTo(store::RoleJunk)},
      {"Visualización/Ampliar", zooms(100, 10)},
      {"Visualización/Reducir", zooms(100, -10)},
      {"Visualización/Tamaño real", zooms(130, 0)},
      {"Visualización/Código fuente", sourceOpens()},
      {"Visualización/Mostrar u ocultar el contexto", contextToggles()},
      {"Visualización/Pantalla completa", windowState("the main window full screen", Qt::WindowFullScreen)},
      {"Ventana/Minimizar", windowState("the main window minimised", Qt::WindowMinimized)},
      {"Ventana/Zoom", windowState("the main window maximised", Qt::WindowMaximized)},
      {"Ventana/Operaciones",
       {"the operations window", [](ActionWalk& w) { return w.a->ops->win && w.a->ops->win->IsOpen(); }, {},
        [](ActionWalk& w) { w.a->ops->win->Close(); }}},
      {"Ayuda/Atajos de teclado",
       {"the shortcut help",
        [](ActionWalk& w) { return w.a->mailList->list.helpOpen.Peek() && !w.pathOf("Atajos de teclado", "/title").empty(); },
        {}, [](ActionWalk& w) { w.a->mailList->list.helpOpen.Set(false); }}},
  };
}

TEST(ActionWalk, EveryMenuBarEntryDoesWhatItSays) {
  ASSERT_NE(walker, nullptr);
  ActionWalk w;
  w.startDemo();
  // The assistant entries need the assistant on; its runs go nowhere in demo mode.
  w.a->setPref("ai", true);
  w.watchModals();
  const Table table = menuBarTable();
  const std::string quit = "Ostrel/Salir de Ostrel";

  auto items = MenuBarItems(w.a->Window()->Widget());
  ASSERT_FALSE(items.empty()) << "the main window has its menu bar";
  std::set<std::string> walked;
  for (const auto& [path, action] : items) {
    walked.insert(path);
    if (path == quit) continue;
    const Effect* e = expectationFor(table, path);
    if (!e) {
      ADD_FAILURE() << "\"" << path << "\" has no expectation here";
      continue;
    }
    w.check(path, *e, [&, path = path] {
      QAction* it = MenuBarItem(w.a->Window()->Widget(), path);
      ASSERT_NE(it, nullptr);
      ASSERT_TRUE(it->isEnabled()) << "\"" << path << "\" is disabled in the state it needs";
      it->trigger();
    });
  }
  for (const auto& [path, e] : table) EXPECT_TRUE(walked.count(path)) << "\"" << path << "\" is not in the menu bar";
  EXPECT_TRUE(walked.count(quit)) << "the menu bar has no quit entry";

  // Last, as it ends the program: the loop ends with the quit's code, not
  // the guard's.
  QTimer::singleShot(0, [&] { EXPECT_TRUE(MenuBarItem(w.a->Window()->Widget(), quit)->isEnabled()); });
  QTimer::singleShot(5, [&] { MenuBarItem(w.a->Window()->Widget(), quit)->trigger(); });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(15000);
  EXPECT_EQ(QApplication::exec(), 0) << "\"" << quit << "\" is dead: the program goes on";
}

// ---- The toolbars and the sidebar ----

// Marks a button whose click opens a menu: its items are walked as
// "button › Item".
const std::string kMenuOpens = "its menu";

Effect menuOpens() {
  return {kMenuOpens,
          [](ActionWalk&) {
            auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return m && m->isVisible() && !m->actions().isEmpty();
          },
          {},
          [](ActionWalk& w) {
            while (QWidget* p = QApplication::activePopupWidget()) p->close();
            w.h.Flush();
          }};
}

store::View roleView(std::string_view role, bool unread = false) {
  store::View v;
  v.Kind = std::string(store::ViewRole);
  v.Role = std::string(role);
  v.Unread = unread;
  return v;
}

// A row that shows a view in the list; from another section, so the click
// has something to change. view gets the number in the row's key.
Effect showsView(std::string what, std::function<store::View(int64_t)> view) {
  return {std::move(what),
          [view](ActionWalk& w) {
            return w.a->section.Peek() == app::Section::Mail && w.a->view.Peek() == view(numberIn(w.current)) &&
                   w.h.Exists("mail");
          },
          [](ActionWalk& w) { w.a->section.Set(app::Section::Contacts); }, {},
          [](ActionWalk& w) {
            const store::View& v = w.a->view.Peek();
            return "section " + std::to_string(static_cast<int>(w.a->section.Peek())) + ", view " + v.Kind + "/" +
                   v.Role + "/" + std::to_string(v.AccountID) + "/" + std::to_string(v.FolderID);
          }};
}

Effect showsRole(std::string_view role, bool unread = false) {
  return showsView("the " + std::string(role) + (unread ? " unread" : "") + " view",
                   [role, unread](int64_t) { return roleView(role, unread); });
}

Effect showsKind(std::string_view kind, int64_t store::View::*id) {
  return showsView("the " + std::string(kind) + " view of the row", [kind, id](int64_t n) {
    store::View v;
    v.Kind = std::string(kind);
    v.*id = n;
    if (kind == store::ViewRole) v.Role = std::string(store::RoleInbox);
    return v;
  });
}

Effect sectionShows(app::Section s, const char* what) {
  auto mail = [](ActionWalk& w) { w.a->section.Set(app::Section::Mail); };
  return {what, [s](ActionWalk& w) { return w.a->section.Peek() == s && w.h.Exists("section"); }, mail, mail};
}

// A fold of the sidebar (a section's, an account's) turned the other way;
// put back unless keep, which leaves an account's folders out for the walk.
Effect folds(std::string key, bool keep = false) {
  auto was = std::make_shared<bool>(false);
  auto fold = [key](ActionWalk& w) -> ui::Signal<bool>& {
    if (!key.empty()) return w.a->mainWindow->folds.at(key);
    const std::string row = w.current.substr(0, w.current.rfind("/fold"));
    return w.a->mainWindow->folds.at(row.substr(row.rfind('/') + 1));
  };
  return {"the fold turned",
          [=](ActionWalk& w) { return fold(w).Peek() != *was; },
          [=](ActionWalk& w) { *was = fold(w).Peek(); },
          [=](ActionWalk& w) {
            if (!keep) fold(w).Set(*was);
          }};
}

Effect dialogOpens(const char* what, ui::Signal<bool> app::Dialogs::*open) {
  return {what, [open](ActionWalk& w) { return (w.a->dialogs.*open).Peek(); },
          // Closed first: a fresh profile starts with the account dialog open.
          [open](ActionWalk& w) {
            (w.a->dialogs.*open).Set(false);
            w.h.Flush();
          },
          [open](ActionWalk& w) { (w.a->dialogs.*open).Set(false); }};
}

const std::string kTag = "Pendiente";

Effect unreadCloses() {
  auto id = std::make_shared<int64_t>(0);
  auto seen = [](ActionWalk& w, int64_t thread) {
    auto ms = w.thread(thread);
    return !ms.empty() && ms.back().Seen;
  };
  return {"the open conversation unread and closed",
          [=](ActionWalk& w) { return w.a->reader.thread.Peek() == 0 && !seen(w, *id); },
          [=](ActionWalk& w) {
            *id = w.openInbox();
            ASSERT_TRUE(w.until([&] { return seen(w, *id); })) << "opening marks it read";
          }};
}

Table toolbarAndSidebarTable() {
  using app::ComposeKind;
  Table t = {
      {"listbar/filters", menuOpens()},
      {"readerbar/reply", composerOpens(ComposeKind::Reply, "Re:")},
      {"readerbar/replyall", composerOpens(ComposeKind::ReplyAll, "Re:")},
      {"readerbar/forward", composerOpens(ComposeKind::Forward, "Fwd:")},
      {"readerbar/star", flips(&store::Message::Flagged, "star")},
      {"readerbar/archive", movesTo(store::RoleArchive)},
      {"readerbar/delete", movesTo(store::RoleTrash)},
      {"readerbar/junk", movesTo(store::RoleJunk)},
      {"readerbar/ai", menuOpens()},
      {"readerbar/ai › Resumir la conversación",
       {"a summary of the open conversation started",
        [](ActionWalk& w) { return w.a->assistants->summary.shown.Peek() && !w.a->assistants->summary.key.empty(); }, openAny}},
      {"readerbar/ai › Responder con IA…", composerOpens(ComposeKind::Reply, "Re:", true)},
      {"readerbar/ai › Responder a todos con IA…", composerOpens(ComposeKind::ReplyAll, "Re:", true)},
      {"readerbar/ai › Ajustes de la IA…",
       {"the settings window on the assistant's page",
        [](ActionWalk& w) {
          return w.a->settings->win && w.a->settings->win->IsOpen() && w.a->settings->page.Peek() == "ai";
        },
        {}, [](ActionWalk& w) { w.a->settings->win->Close(); }}},
      {"readerbar/print", printDialog()},
      {"readerbar/tags", menuOpens()},
      {"readerbar/tags › " + kTag,
       {"the open conversation tagged",
        [](ActionWalk& w) {
          for (const store::Tag& carried : w.a->reader.tags.Peek())
            if (carried.Name == kTag) return true;
          return false;
        },
        openAny}},
      {"readerbar/tags › Nueva etiqueta…", dialogOpens("the tag dialog", &app::Dialogs::tagOpen)},
      {"readerbar/unread", unreadCloses()},
      {"readerbar/context", contextToggles()},
      {"readerbar/more", menuOpens()},
      {"readerbar/more › Ver código fuente", sourceOpens()},
      {"readerbar/more › Guardar como .eml…",
       {"the message saved as a file",
        [](ActionWalk&) {
          const fs::path f = walker->home.dir().path() / "guardado.eml";
          return fs::exists(f) && fs::file_size(f) > 0;
        },
        [](ActionWalk& w) {
          openAny(w);
          w.dialogs->answers.push_back({(walker->home.dir().path() / "guardado.eml").string()});
        }}},
      {"sidebar/title/sync", syncs()},
      {"sidebar/compose", composerOpens(ComposeKind::New, "")},
      {"sidebar/rows/section-favorites/toggle", folds("favorites")},
      {"sidebar/rows/section-inboxes/toggle", folds("inboxes")},
      {"sidebar/rows/section-filters/toggle", folds("filters")},
      {"sidebar/rows/section-tags/toggle", folds("tags")},
      {"sidebar/rows/section-inboxes[Añadir cuenta]", dialogOpens("the account dialog", &app::Dialogs::accountOpen)},
      {"sidebar/rows/section-filters[Nuevo filtro]", dialogOpens("the filter dialog", &app::Dialogs::filterOpen)},
      {"sidebar/rows/section-tags[Nueva etiqueta]", dialogOpens("the tag dialog", &app::Dialogs::tagOpen)},
      {"sidebar/rows/all-inboxes", showsRole(store::RoleInbox)},
      {"sidebar/rows/unread", showsRole(store::RoleInbox, true)},
      {"sidebar/rows/starred", showsRole(store::RoleFlagged)},
      {"sidebar/rows/drafts", showsRole(store::RoleDrafts)},
      {"sidebar/rows/sent", showsRole(store::RoleSent)},
      {"sidebar/rows/archive", showsRole(store::RoleArchive)},
      {"sidebar/rows/outbox", dialogOpens("the outbox", &app::Dialogs::outboxOpen)},
      {"sidebar/rows/account-*/fold", folds("", true)},
      {"sidebar/rows/account-*", showsKind(store::ViewRole, &store::View::AccountID)},
      {"sidebar/rows/folder-*", showsKind(store::ViewFolder, &store::View::FolderID)},
      {"sidebar/rows/filter-*", showsKind(store::ViewFilter, &store::View::FilterID)},
      {"sidebar/rows/tag-*", showsKind(store::ViewTag, &store::View::TagID)},
      {"sidebar/footer/contacts", sectionShows(app::Section::Contacts, "the contacts")},
      {"sidebar/footer/days", sectionShows(app::Section::Days, "the mail by day")},
      {"sidebar/footer/explore", sectionShows(app::Section::Explore, "the explore section")},
      {"sidebar/footer/attachments", sectionShows(app::Section::Attachments, "the attachments")},
      {"sidebar/footer/settings", settingsOpen()},
  };
  const char* quick[] = {"No leídos", "Destacados", "Con adjuntos", "Para mí"};
  for (size_t i = 0; i < 4; ++i) {
    auto was = std::make_shared<bool>(false);
    t.push_back({std::string("listbar/filters › ") + quick[i],
                 {std::string("the quick filter \"") + quick[i] + "\" switched",
                  [=](ActionWalk& w) { return w.a->mailList->search.filters.Peek()[i] != *was; },
                  [=](ActionWalk& w) { *was = w.a->mailList->search.filters.Peek()[i]; },
                  [](ActionWalk& w) { w.a->mailList->search.filters.Set({}); }}});
  }
  return t;
}

// The buttons a person sees in the list's and the reader's toolbars and in
// the sidebar, and the items of the menus those open.
std::vector<Button> mainButtons(ActionWalk& w, const Table& table) {
  std::vector<Button> out;
  for (const char* region : {"listbar", "readerbar"})
    if (ui::Element* e = w.h.Find(region)) buttonsUnder(e, region, out);
  if (ui::Element* rows = w.h.Find("rows"))
    if (ui::Element* sidebar = rows->LayoutParent()) buttonsUnder(sidebar, "sidebar", out);
  std::vector<Button> all;
  for (const Button& b : out) {
    all.push_back(b);
    const Effect* e = expectationFor(table, b.name);
    if (!e || e->what != kMenuOpens || !b.e->MenuFiller()) continue;
    ui::Menu m;
    b.e->MenuFiller()(m);
    std::vector<std::pair<std::string, const ui::MenuItem*>> items;
    itemsOf(m.Items(), "", items);
    for (const auto& [path, it] : items) all.push_back({b.name + " › " + path, b.e});
  }
  return all;
}

TEST(ActionWalk, EveryToolbarAndSidebarButtonDoesWhatItSays) {
  ASSERT_NE(walker, nullptr);
  ActionWalk w;
  w.startDemo();
  w.a->setPref("ai", true);
  // Room for the context panel, whose button is disabled without it.
  w.a->Window()->Widget()->resize(1600, 820);
  // A tag and a filter, for their rows and the tag menu's choice.
  store::Tag tag;
  tag.Name = kTag;
  tag.Color = "#3b82f6";
  w.a->mailOps->saveTag(tag);
  store::Filter filter;
  filter.Name = "De Maya";
  filter.Conditions.push_back({"from", "maya.chen@northwind.example"});
  w.a->mailOps->saveFilter(filter);
  ASSERT_TRUE(w.until([&] { return w.a->tags.Peek().size() == 1 && w.a->filters.Peek().size() == 1; }));
  w.watchModals();
  const Table table = toolbarAndSidebarTable();

  std::set<std::string> done;
  for (;;) {
    openAny(w);
    std::string next;
    for (const Button& b : mainButtons(w, table))
      if (!done.count(b.name)) {
        next = b.name;
        break;
      }
    if (next.empty()) break;
    done.insert(next);
    const Effect* e = expectationFor(table, next);
    if (!e) {
      ADD_FAILURE() << "\"" << next << "\" has no expectation here";
      continue;
    }
    w.check(next, *e, [&] {
      const size_t item = next.find(" › ");
      for (const Button& b : mainButtons(w, table)) {
        if (b.name != next.substr(0, item)) continue;
        if (item == std::string::npos) {
          click(b.e);
        } else {
          ui::Menu m;
          b.e->MenuFiller()(m);
          ASSERT_TRUE(m.Activate(next.substr(item + std::string(" › ").size()))) << m.Outline();
        }
        return;
      }
      ADD_FAILURE() << "\"" << next << "\" is gone in the state it needs";
    });
  }
  // The outbox row shows only while mail waits to go.
  for (const auto& [pattern, e] : table) {
    if (pattern.find('*') == std::string::npos && pattern != "sidebar/rows/outbox") {
      EXPECT_TRUE(done.count(pattern)) << "\"" << pattern << "\" was not found to press";
    }
  }
  for (const char* family : {"sidebar/rows/account-*", "sidebar/rows/folder-*", "sidebar/rows/filter-*", "sidebar/rows/tag-*"})
    EXPECT_TRUE(std::any_of(done.begin(), done.end(), [&](const std::string& n) { return matches(family, n); }))
        << "no row " << family << " was pressed";
}

// ---- The empty states ----

// Outside demo mode with nothing stored: no account, so an empty sidebar,
// an empty list and an empty reader. Every button there and every enabled
// menu entry still reaches a handler; what needs mail is not offered.
TEST(ActionWalk, TheEmptyStatesOfferOnlyWhatWorks) {
  ASSERT_NE(walker, nullptr);
  unsetenv("OSTREL_DEMO");
  struct Back {
    ~Back() { setenv("OSTREL_DEMO", "1", 1); }
  } back;
  ActionWalk w;
  w.start([&](app::Options& o) { o.Platform.Dialogs = w.dialogs; });
  ASSERT_TRUE(w.a->accounts.Peek().empty()) << "a fresh profile";
  ASSERT_FALSE(w.waitPath("Añade una cuenta para empezar.").empty()) << w.paths("rows");
  EXPECT_FALSE(w.waitPath("Ninguna conversación seleccionada").empty()) << "the empty reader\n" << w.paths("mail");
  EXPECT_TRUE(w.until([&] { return w.h.Exists("mail/empty") || w.h.Exists("list/empty"); })) << "the empty list\n"
                                                                                              << w.paths("mail");
  w.watchModals();

  // With no account the sync has nothing to fetch and shows nothing; its
  // press is walked with the demo's mail above.
  const std::string sync = "sidebar/title/sync";
  // Writing needs an account: a new message asks for one first.
  const Effect addAccount = dialogOpens("the account dialog", &app::Dialogs::accountOpen);
  Table table = toolbarAndSidebarTable();
  table.insert(table.begin(), {{"sidebar/rows/add", addAccount}, {"sidebar/compose", addAccount}});
  std::set<std::string> done;
  for (;;) {
    std::vector<Button> found = mainButtons(w, table);
    // Nothing else to press in the empty list and reader but their toolbars.
    std::vector<Button> panes;
    if (ui::Element* mail = w.h.Find("mail")) buttonsUnder(mail, "mail", panes);
    for (const Button& b : panes)
      if (b.name.find("listbar") == std::string::npos && b.name.find("readerbar") == std::string::npos &&
          !done.count(b.name)) {
        ADD_FAILURE() << "\"" << b.name << "\" is offered in an empty pane";
        done.insert(b.name);
      }
    std::string next;
    for (const Button& b : found)
      if (!done.count(b.name) && b.name != sync) {
        next = b.name;
        break;
      }
    if (next.empty()) break;
    done.insert(next);
    EXPECT_EQ(next.rfind("readerbar", 0), std::string::npos) << "\"" << next << "\" with no conversation";
    const Effect* e = expectationFor(table, next);
    if (!e) {
      ADD_FAILURE() << "\"" << next << "\" has no expectation here";
      continue;
    }
    w.check(next, *e, [&] {
      const size_t item = next.find(" › ");
      for (const Button& b : mainButtons(w, table)) {
        if (b.name != next.substr(0, item)) continue;
        if (item == std::string::npos) {
          click(b.e);
        } else {
          ui::Menu m;
          b.e->MenuFiller()(m);
          ASSERT_TRUE(m.Activate(next.substr(item + std::string(" › ").size()))) << m.Outline();
        }
        return;
      }
      ADD_FAILURE() << "\"" << next << "\" is gone";
    });
  }
  for (const char* wanted : {"sidebar/rows/add", "sidebar/compose", "sidebar/footer/settings"})
    EXPECT_TRUE(done.count(wanted)) << "\"" << wanted << "\" was not found to press";

  // The menu bar: what acts on mail is disabled, the rest does what it does
  // with mail. "Sincronizar" is the sync button's; quitting is walked above.
  const std::set<std::string> withoutMail = {"Ostrel/Ajustes…",
                                             "Archivo/Nuevo mensaje",
                                             "Edición/Deshacer",
                                             "Edición/Rehacer",
                                             "Edición/Cortar",
                                             "Edición/Copiar",
                                             "Edición/Pegar",
                                             "Edición/Seleccionar todo",
                                             "Visualización/Mostrar u ocultar el contexto",
                                             "Visualización/Pantalla completa",
                                             "Ventana/Minimizar",
                                             "Ventana/Zoom",
                                             "Ventana/Operaciones",
                                             "Ayuda/Atajos de teclado"};
  Table menus = menuBarTable();
  menus.insert(menus.begin(), {"Archivo/Nuevo mensaje", addAccount});
  for (const auto& [path, action] : MenuBarItems(w.a->Window()->Widget())) {
    // Closing the window in front needs a second window, and searching a
    // conversation to leave: both walked with mail.
    if (path == "Archivo/Sincronizar" || path == "Ostrel/Salir de Ostrel" || path == "Edición/Buscar" ||
        path == "Archivo/Cerrar ventana")
      continue;
    if (!withoutMail.count(path)) {
      EXPECT_FALSE(action->isEnabled()) << "\"" << path << "\" is offered with no mail";
      continue;
    }
    const Effect* e = expectationFor(menus, path);
    ASSERT_NE(e, nullptr) << path;
    w.check(path, *e, [&, path = path] {
      QAction* it = MenuBarItem(w.a->Window()->Widget(), path);
      ASSERT_TRUE(it && it->isEnabled()) << "\"" << path << "\" is disabled";
      it->trigger();
    });
  }
}

}  // namespace
}  // namespace ostrel::testing
