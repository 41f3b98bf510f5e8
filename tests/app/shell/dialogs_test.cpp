// The main window's dialog layer: undo bars, notices, the filter, tag,
// outbox and removal dialogs over the application's state.
#include "app/composer/composer.h"
#include "app/shell/dialogs.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_fixture.h"
#include "ui/controls/overlays.h"

namespace ostrel::app {
namespace {

using testing::Fixture;
namespace fs = std::filesystem;

// The application with its dialog layer mounted in the harness, on a fake
// wall clock.
struct Layer {
  Fixture f;
  base::FakeWallClock wall{base::Time::Unix(1766570400)};  // 24/12/2025 10:00 UTC
  App* app = nullptr;

  // recorded: the fixture's recorder takes the application's notices.
  explicit Layer(bool recorded = true) {
    Options o = f.options();
    // The layer keeps the address of the clock, not a copy, so tests can work out send times from
    // the same clock the application reads.
    o.Timings.Wall = &wall;
    if (recorded) {
      app = &f.make(std::move(o));
    } else {
      // Made without the fixture's recorder, so notices take the application's own path into the
      // layer and the fixture's toasts stay empty.
      auto made = App::New(std::move(o));
      EXPECT_TRUE(made) << (made ? "" : made.error().Text());
      f.app = std::move(*made);
      app = f.app.get();
    }
    f.h.Mount(
        [this] {
          // Without this queue nothing posted from another thread would reach the mounted view.
          app->core()->attach(ui::PostTo(ui::CurrentScope()));
          ui::WithNotices([this] {
            // The window's own background under the layer, as in the main window.
            ui::Box(ui::Style().FullSize().Background(ui::Color(ui::Role::Background)), [] {});
            app->mainDialogs->build();
          });
        },
        QSize(900, 640));
  }
  // The view goes before the application it reads.
  ~Layer() { f.h.Mount([] {}); }
  // The keys name the notices: "undo-action" for an action's bar, "undo-41" for send 41, and the
  // text itself for a plain notice.
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (const std::string& k : f.h.ChildKeys("notices")) out.push_back(k);
    return out;
  }
};

TEST(UndoBars, ANewerActionReplacesTheBarAndItsActionUndoesThatRecord) {
  Layer l;
  App& a = *l.app;
  // Each record's undo tells which it was; it runs in the background.
  std::mutex mu;
  std::vector<std::string> undone;
  // Each record carries its own text into its undo, so the list tells which record was undone and
  // not just that one was.
  auto record = [&](const std::string& what) {
    return std::make_shared<Undoable>(Undoable{what, [&mu, &undone, what] {
                                                 std::lock_guard lock(mu);
                                                 undone.push_back(what);
                                               }});
  };
  // Returns a copy taken under the lock, since the undo may be adding to the list at that moment.
  auto undoneNow = [&] {
    std::lock_guard lock(mu);
    return undone;
  };
  a.dialogs.undoable.Set(record("Archivado"));
  l.f.h.Flush();
  // Both records use the key "undo-action", so the second takes the first one's place instead of
  // stacking below it.
  a.dialogs.undoable.Set(record("Movido a la papelera"));
  l.f.h.Flush();
  EXPECT_EQ(l.shown(), std::vector<std::string>{"undo-action"});
  EXPECT_EQ(l.f.h.Text("notices/undo-action/title"), "Movido a la papelera");
  EXPECT_EQ(l.f.h.Text("notices/undo-action/action"), "Deshacer");
  // The bar stays 8 s.
  l.f.h.Advance(7900ms);
  EXPECT_TRUE(l.f.h.Exists("notices/undo-action"));
  l.f.h.Click("notices/undo-action/action");
  EXPECT_TRUE(l.f.until([&] { return !undoneNow().empty(); }));
  // The replaced record's undo must not run, neither on the click nor when its bar went away.
  EXPECT_EQ(undoneNow(), std::vector<std::string>{"Movido a la papelera"});
  EXPECT_EQ(l.f.toasts, std::vector<std::string>{"Deshecho"});
  EXPECT_FALSE(l.f.h.Exists("notices/undo-action"));

  a.dialogs.undoable.Set(record("Archivado"));
  // Left alone this time, the bar goes by itself once its 8 s are over.
  l.f.h.Advance(8100ms);
  EXPECT_FALSE(l.f.h.Exists("notices/undo-action"));
  // A cleared record shows nothing.
  a.dialogs.undoable.Set(nullptr);
  l.f.h.Flush();
  EXPECT_TRUE(l.shown().empty());
}

TEST(UndoBars, AnUndoSendBarLivesUntilTheSendTimeAndPastItForTheDefault) {
  Layer l;
  App& a = *l.app;
  auto inTime = std::make_shared<UndoSend>();
  inTime->id = 41;
  // The bar's life is the time left on the wall clock when it appears: still there at 6500 ms,
  // gone at 6700 ms.
  inTime->until = l.wall.Now().Add(6600ms);
  a.dialogs.undo.Set(inTime);
  l.f.h.Flush();
  EXPECT_EQ(l.f.h.Text("notices/undo-41/title"), "Enviando…");
  l.f.h.Advance(6500ms);
  EXPECT_TRUE(l.f.h.Exists("notices/undo-41"));
  l.f.h.Advance(200ms);
  EXPECT_FALSE(l.f.h.Exists("notices/undo-41"));

  auto late = std::make_shared<UndoSend>();
  late->id = 42;
  // A send time already past leaves no time to show, so the default applies. The checks at 3900 ms
  // here and 4100 ms below place it at about 4 s.
  late->until = l.wall.Now().Add(-2s);
  a.dialogs.undo.Set(late);
  l.f.h.Advance(3900ms);
  EXPECT_TRUE(l.f.h.Exists("notices/undo-42"));
  // The composers take the send back: no entry 42 is queued, so it was sent.
  l.f.h.Click("notices/undo-42/action");
  // Set by the click itself, before the background answer arrives.
  EXPECT_TRUE(late->taking);
  EXPECT_TRUE(l.f.until([&] { return !l.f.toasts.empty(); }));
  EXPECT_EQ(l.f.toasts, std::vector<std::string>{"Ya se ha enviado"});
  EXPECT_FALSE(l.f.h.Exists("notices/undo-42"));

  auto again = std::make_shared<UndoSend>();
  again->id = 43;
  // Past by 1 s instead of 2 s, with the same life: how late the bar is doesn't shorten the
  // default.
  again->until = l.wall.Now().Add(-1s);
  a.dialogs.undo.Set(again);
  l.f.h.Advance(4100ms);
  EXPECT_FALSE(l.f.h.Exists("notices/undo-43"));
}

TEST(Notices, OneTextTwiceIsOneNoticeWhoseTimeStartsAgain) {
  Layer l;
  App& a = *l.app;
  a.mainDialogs->showToast("Deshecho");
  l.f.h.Advance(3000ms);
  // Restarts the life of the notice already shown. Counted from the first call it would be gone by
  // the 6 s check; counted from this one it ends between 6 s and 7.1 s.
  a.mainDialogs->showToast("Deshecho");
  a.mainDialogs->showToast("Eliminado");
  l.f.h.Flush();
  // The repeated notice keeps its place ahead of the newer one.
  EXPECT_EQ(l.shown(), (std::vector<std::string>{"Deshecho", "Eliminado"}));
  l.f.h.Advance(3000ms);
  EXPECT_TRUE(l.f.h.Exists("notices/Deshecho"));  // 6 s after the first, 3 s after the second
  l.f.h.Advance(1100ms);
  EXPECT_TRUE(l.shown().empty());
}

// A notice the application gives from any thread (a failed background
// task, a tracker list that did not load) lands in the layer.
TEST(Notices, TheApplicationsOwnNoticesReachTheLayer) {
  Layer l(false);
  App& a = *l.app;
  // Joined before the flush, so the notice has been handed over by the time the view looks for it.
  std::thread([&a] { a.toast("No se pudo guardar"); }).join();
  l.f.h.Flush();
  EXPECT_EQ(l.shown(), std::vector<std::string>{"No se pudo guardar"});
  EXPECT_EQ(l.f.h.Text("notices/No se pudo guardar/title"), "No se pudo guardar");
  EXPECT_TRUE(l.f.toasts.empty());
}

TEST(FilterForm, RowsFromTheCopyAddAndRemove) {
  store::Filter stored;
  stored.ID = 5;
  stored.Sort = 2;
  stored.Name = "Facturas";
  stored.MatchAll = true;
  // "cc" is the one field here that the dialog doesn't offer. Rows get IDs 1, 2 and 3 by position.
  stored.Conditions = {{"subject", "factura"}, {"cc", "x"}, {"to", "pagos@"}};
  auto form = filterFormFrom(stored);
  auto fields = [&] {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& r : form->rows.Peek()) out.push_back({r.ID, r.Field.Peek()});
    return out;
  };
  // A field the dialog does not offer opens on "from".
  EXPECT_EQ(fields(), (std::vector<std::pair<int, std::string>>{{1, "subject"}, {2, "from"}, {3, "to"}}));
  // Becomes row 4 with the field "to", taken from row 3.
  addFilterRow(*form);  // the last row's field
  removeFilterRow(*form, 2);
  removeFilterRow(*form, 9);  // unknown: nothing
  // Removing row 2 doesn't renumber the rest: IDs identify the rows, so they must stay put while
  // rows come and go.
  EXPECT_EQ(fields(), (std::vector<std::pair<int, std::string>>{{1, "subject"}, {3, "to"}, {4, "to"}}));
  // Index 2 is the added row with ID 4, because the rows left are 1, 3 and 4.
  form->rows.Peek()[2].Pattern.Set("banco");
  form->name.Set("Pagos");
  // ID and Sort come from the stored filter, as the form doesn't edit them; the name and the
  // conditions come from the form.
  store::Filter out = filterFromForm(*form, stored);
  EXPECT_EQ(out.ID, 5);
  EXPECT_EQ(out.Sort, 2);
  EXPECT_EQ(out.Name, "Pagos");
  EXPECT_TRUE(out.MatchAll);
  EXPECT_EQ(out.Conditions,
            (std::vector<store::FilterCondition>{{"subject", "factura"}, {"to", "pagos@"}, {"to", "banco"}}));

  // Without rows the new one looks at the sender; IDs go on from the stored count.
  store::Filter none;
  none.Conditions = {};
  auto empty = filterFormFrom(none);
  addFilterRow(*empty);
  ASSERT_EQ(empty->rows.Peek().size(), 1u);
  EXPECT_EQ(empty->rows.Peek()[0].ID, 1);
  EXPECT_EQ(empty->rows.Peek()[0].Field.Peek(), "from");
  removeFilterRow(*empty, 1);
  addFilterRow(*empty);
  // The ID of the removed row 1 isn't handed out again, even though the list was empty.
  EXPECT_EQ(empty->rows.Peek()[0].ID, 2);
}

TEST(FilterDialog, SavesTheFormAndClosesCancelDropsTheEdit) {
  Layer l;
  App& a = *l.app;
  store::Filter stored;
  stored.Name = "Facturas";
  stored.Conditions = {{"subject", "factura"}};
  auto id = a.Store()->SaveFilter(stored);
  ASSERT_TRUE(id);
  // The dialog needs the stored ID to overwrite this filter; without it saving would add a second
  // one.
  stored.ID = *id;

  a.mainDialogs->openFilter(stored);
  l.f.h.Flush();
  EXPECT_EQ(l.f.h.AccessibleName("filter-dialog/panel"), "Filtro");
  // Typing adds to the name already there, so a kept edit would read "Facturas y recibos" when the
  // dialog opens again.
  l.f.h.Type("filter-dialog/name/input", " y recibos");
  l.f.h.Click("filter-dialog/cancel");
  EXPECT_FALSE(a.dialogs.filterOpen.Peek());
  a.mainDialogs->openFilter(stored);  // the edit is gone
  l.f.h.Flush();
  EXPECT_EQ(l.f.h.Text("filter-dialog/name/input"), "Facturas");

  // The row is keyed by its ID, hence "cond-2", and starts on "subject" like the row before it.
  l.f.h.Click("filter-dialog/add");
  EXPECT_FALSE(l.f.h.Enabled("filter-dialog/save"));  // the new row has no pattern
  l.f.h.Type("filter-dialog/cond-2/pattern", "recibo");
  l.f.h.Click("filter-dialog/save");
  EXPECT_FALSE(a.dialogs.filterOpen.Peek());
  // Saving runs in the background. One filter was stored from the start, so the wait has to look
  // at its conditions and not just at the count.
  ASSERT_TRUE(l.f.until([&] {
    auto fs = a.Store()->Filters();
    return fs && fs->size() == 1 && (*fs)[0].Conditions.size() == 2;
  }));
  auto fs = a.Store()->Filters();
  EXPECT_EQ((*fs)[0].ID, stored.ID);
  EXPECT_EQ((*fs)[0].Conditions,
            (std::vector<store::FilterCondition>{{"subject", "factura"}, {"subject", "recibo"}}));
}

TEST(TagDialog, SavesTheNameAndThePickedColour) {
  Layer l;
  App& a = *l.app;
  // ID 0 marks a tag not stored yet. Its first colour is preselected, so the missing name is what
  // keeps saving disabled.
  a.mainDialogs->openTag(store::Tag{0, "", std::string(tagColors[0])});
  l.f.h.Flush();
  EXPECT_EQ(l.f.h.AccessibleName("tag-dialog/panel"), "Etiqueta");
  EXPECT_FALSE(l.f.h.Enabled("tag-dialog/save"));
  l.f.h.Type("tag-dialog/name", "Viajes");
  // The swatches are keyed by their colour value, so this one has to be among the colours the
  // dialog offers.
  l.f.h.Click("tag-dialog/#27ae60");
  l.f.h.Click("tag-dialog/save");
  EXPECT_FALSE(a.dialogs.tagOpen.Peek());
  ASSERT_TRUE(l.f.until([&] {
    auto ts = a.Store()->Tags();
    return ts && ts->size() == 1;
  }));
  auto ts = a.Store()->Tags();
  EXPECT_EQ((*ts)[0].Name, "Viajes");
  EXPECT_EQ((*ts)[0].Color, "#27ae60");
}

TEST(OutboxDialog, ActsOnListedEntriesWithTheirStatusOnly) {
  Layer l;
  App& a = *l.app;
  model::OutboxDisplay e;
  e.ID = 7;
  e.Status = "failed";
  e.Subject = "Informe";
  e.Detail = "Para Ana · No se pudo enviar";
  // Send stays unset, and the dialog shows no button for it.
  e.Retry = e.Cancel = true;
  a.outbox.Set({e});
  a.dialogs.outboxOpen.Set(true);
  l.f.h.Flush();
  EXPECT_EQ(l.f.h.AccessibleName("outbox-dialog/panel"), "Bandeja de salida");
  EXPECT_TRUE(l.f.h.Exists("outbox-dialog/7/retry"));
  EXPECT_FALSE(l.f.h.Exists("outbox-dialog/7/send"));
  // The store has no such entry: the retry runs and reports it.
  l.f.h.Click("outbox-dialog/7/retry");
  ASSERT_TRUE(l.f.until([&] { return !l.f.toasts.empty(); }));
  // Checks the label at the start alone, since the rest is the error's own text.
  EXPECT_EQ(l.f.toasts[0].rfind("Reintentar: ", 0), 0u) << l.f.toasts[0];
  EXPECT_TRUE(a.dialogs.outboxOpen.Peek());
  // An entry that left the list meanwhile: nothing runs.
  a.outbox.Set({});
  // Called directly, because with the entry gone there is no button left to click.
  a.mainDialogs->outboxAction(7, 2);
  a.mainDialogs->outboxAction(7, 0);
  l.f.h.Flush();
  // Waits up to a second for a log line that must not come; an action let through would fail on
  // the missing entry and be reported like the retry above.
  EXPECT_FALSE(l.f.logged("Cancelar envío", 1s));
  EXPECT_EQ(l.f.toasts.size(), 1u);
  l.f.h.Click("outbox-dialog/close");
  EXPECT_FALSE(a.dialogs.outboxOpen.Peek());
}

TEST(RemoveAccount, TheConfirmationNamesTheAccountAndRemovesIt) {
  Layer l;
  App& a = *l.app;
  auto acc = addDemoAccount(a, *l.f.srv);
  ASSERT_TRUE(acc);
  // The first argument tells whether the settings window asks; it decides which window shows the
  // question.
  a.accountSetup->askRemove(false, *acc);
  l.f.h.Flush();
  EXPECT_EQ(l.f.h.Text("delete-account/title"), "¿Eliminar la cuenta " + acc->Email + "?");
  l.f.h.Click("delete-account/Cancelar");
  EXPECT_FALSE(a.dialogs.removeOpen.Peek());
  // Cancelling closes the question and leaves the account stored.
  EXPECT_EQ(a.Store()->Accounts()->size(), 1u);

  // Asked from the settings window, the main window shows nothing.
  a.accountSetup->askRemove(true, *acc);
  l.f.h.Flush();
  EXPECT_FALSE(l.f.h.Exists("delete-account"));
  // Hands the pending question over to the main window without asking again: the account to remove
  // is kept in the dialog state.
  a.dialogs.inSettings.Set(false);
  l.f.h.Flush();
  l.f.h.Click("delete-account/Eliminar");
  EXPECT_FALSE(a.dialogs.removeOpen.Peek());
  // The dialog closes at once while the removal runs in the background, so the store has to be
  // polled.
  ASSERT_TRUE(l.f.until([&] { return a.Store()->Accounts()->empty(); }));
}

TEST(DialogShots, LightAndDark) {
  Layer l;
  App& a = *l.app;
  // The folder comes from the build. The pictures are written for people to look at; the test
  // checks that saving works, not what they show.
  const std::string dir = OSTREL_APP_SHOT_DIR;
  fs::create_directories(dir);
  auto shoot = [&](const std::string& name) {
    // Each dialog is taken in both themes, and the theme is set before every picture because the
    // previous round ends on dark.
    for (bool dark : {false, true}) {
      l.f.h.SetTheme(dark ? ui::Theme::Dark() : ui::Theme::Light());
      l.f.h.Flush();
      EXPECT_TRUE(l.f.h.Screenshot(dir + "/dialog-" + name + (dark ? "-dark.png" : "-light.png")));
    }
  };
  // Has no undo function, so its action must not be clicked here; the bar is dismissed with its
  // close button.
  a.dialogs.undoable.Set(std::make_shared<Undoable>(Undoable{"Archivado", {}, false}));
  auto u = std::make_shared<UndoSend>();
  u->id = 3;
  u->until = l.wall.Now().Add(6s);
  a.dialogs.undo.Set(u);
  shoot("undo");
  // Both bars are closed by hand, as the clock doesn't move here and they would stay in the
  // pictures that follow.
  l.f.h.Click("notices/undo-3/close");
  l.f.h.Click("notices/undo-action/close");

  store::Filter f;
  f.Name = "Facturas";
  f.MatchAll = true;
  f.Conditions = {{"from", "facturacion@"}, {"subject", "factura"}};
  a.mainDialogs->openFilter(f);
  shoot("filter");
  // Closed through its state without saving, so the next picture shows one dialog and the store
  // stays untouched.
  a.dialogs.filterOpen.Set(false);

  a.mainDialogs->openTag(store::Tag{0, "Viajes", std::string(tagColors[4])});
  shoot("tag");
  a.dialogs.tagOpen.Set(false);

  // The two entries cover different rows: one offers sending and cancelling, the other retrying
  // and cancelling with a warning line.
  model::OutboxDisplay e1, e2;
  e1.ID = 1;
  e1.Status = "queued";
  e1.Subject = "Presupuesto del viaje";
  e1.Detail = "Para Ana Ruiz · En cola";
  e1.Send = e1.Cancel = true;
  e2.ID = 2;
  e2.Status = "unconfirmed";
  e2.Subject = "Re: Reunión del lunes";
  e2.Detail = "Para Luis · Sin confirmar";
  e2.Warning = "Puede que ya se haya enviado: revisa Enviados antes de reintentar.";
  e2.Retry = e2.Cancel = true;
  a.outbox.Set({e1, e2});
  a.dialogs.outboxOpen.Set(true);
  shoot("outbox");
  a.dialogs.outboxOpen.Set(false);

  // Not in the store: the question needs just the address for its title, and nothing here confirms
  // the removal.
  store::Account acc;
  acc.ID = 9;
  acc.Email = "alex@ostrel.example";
  a.accountSetup->askRemove(false, acc);
  shoot("remove");
}

}  // namespace
}  // namespace ostrel::app
