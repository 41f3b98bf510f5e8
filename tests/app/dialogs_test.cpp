// The main window's dialog layer: undo bars, notices, the filter, tag,
// outbox and removal dialogs over the application's state.
#include "app/dialogs.h"

#include <filesystem>

#include "app_fixture.h"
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

  Layer() {
    Options o = f.options();
    // The clock has to be in the options before make() builds the application: the tests work out
    // send times from this same object.
    o.Timings.Wall = &wall;
    app = &f.make(std::move(o));
    // WithNotices wraps buildDialogs, so the bars and notices the layer raises become children of
    // "notices", where shown() and the tests look them up.
    f.h.Mount([this] { ui::WithNotices([this] { app->buildDialogs(); }); }, QSize(900, 640));
  }
  // The view goes before the application it reads.
  ~Layer() { f.h.Mount([] {}); }
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (const std::string& k : f.h.ChildKeys("notices")) out.push_back(k);
    return out;
  }
};

TEST(UndoBars, ANewerActionReplacesTheBarAndItsActionUndoesThatRecord) {
  Layer l;
  App& a = *l.app;
  std::vector<std::string> undone;
  a.dialogs.undoLast = [&](std::shared_ptr<Undoable> u) { undone.push_back(u->what); };
  a.dialogs.undoable.Set(std::make_shared<Undoable>(Undoable{"Archivado", {}, false}));
  // The first bar has to be built before the second record is set; otherwise the test would see
  // one bar without any replacement having taken place.
  l.f.h.Flush();
  a.dialogs.undoable.Set(std::make_shared<Undoable>(Undoable{"Movido a la papelera", {}, false}));
  l.f.h.Flush();
  EXPECT_EQ(l.shown(), std::vector<std::string>{"undo-action"});
  EXPECT_EQ(l.f.h.Text("notices/undo-action/title"), "Movido a la papelera");
  EXPECT_EQ(l.f.h.Text("notices/undo-action/action"), "Deshacer");
  // The bar stays 8 s.
  l.f.h.Advance(7900ms);
  EXPECT_TRUE(l.f.h.Exists("notices/undo-action"));
  l.f.h.Click("notices/undo-action/action");
  EXPECT_EQ(undone, std::vector<std::string>{"Movido a la papelera"});
  // Only 7.9 s have passed, so it is the click that closed the bar and not its 8 s running out.
  EXPECT_FALSE(l.f.h.Exists("notices/undo-action"));

  a.dialogs.undoable.Set(std::make_shared<Undoable>(Undoable{"Archivado", {}, false}));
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
  std::vector<int64_t> restored;
  a.dialogs.restoreSend = [&](std::shared_ptr<UndoSend> u) { restored.push_back(u->id); };

  auto inTime = std::make_shared<UndoSend>();
  inTime->id = 41;
  // The bar's time is what is left until the send: 6.6 s here, so it stands at 6.5 s and is gone
  // at 6.7 s.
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
  // A send time already past leaves nothing to count down, so the bar gets a fixed time instead.
  // The 3.9 s here and the 4.1 s for record 43 bracket it at about 4 s.
  late->until = l.wall.Now().Add(-2s);
  a.dialogs.undo.Set(late);
  l.f.h.Advance(3900ms);
  EXPECT_TRUE(l.f.h.Exists("notices/undo-42"));
  l.f.h.Click("notices/undo-42/action");
  EXPECT_EQ(restored, std::vector<int64_t>{42});
  EXPECT_FALSE(l.f.h.Exists("notices/undo-42"));

  auto again = std::make_shared<UndoSend>();
  again->id = 43;
  again->until = l.wall.Now().Add(-1s);
  a.dialogs.undo.Set(again);
  l.f.h.Advance(4100ms);
  EXPECT_FALSE(l.f.h.Exists("notices/undo-43"));
}

TEST(Notices, OneTextTwiceIsOneNoticeWhoseTimeStartsAgain) {
  Layer l;
  App& a = *l.app;
  a.showToast("Deshecho");
  l.f.h.Advance(3000ms);
  // The text is the notice's key, so the repeat finds the first notice and moves its end from
  // about 4 s to about 7 s; "Eliminado", asked at the same moment, ends there too.
  a.showToast("Deshecho");
  a.showToast("Eliminado");
  l.f.h.Flush();
  EXPECT_EQ(l.shown(), (std::vector<std::string>{"Deshecho", "Eliminado"}));
  l.f.h.Advance(3000ms);
  EXPECT_TRUE(l.f.h.Exists("notices/Deshecho"));  // 6 s after the first, 3 s after the second
  l.f.h.Advance(1100ms);
  EXPECT_TRUE(l.shown().empty());
}

TEST(FilterForm, RowsFromTheCopyAddAndRemove) {
  store::Filter stored;
  // ID and Sort must come out of the edit unchanged, while the name and the conditions follow the
  // form.
  stored.ID = 5;
  stored.Sort = 2;
  stored.Name = "Facturas";
  stored.MatchAll = true;
  stored.Conditions = {{"subject", "factura"}, {"cc", "x"}, {"to", "pagos@"}};
  auto form = filterFormFrom(stored);
  auto fields = [&] {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& r : form->rows.Peek()) out.push_back({r.ID, r.Field.Peek()});
    return out;
  };
  // A field the dialog does not offer opens on "from".
  EXPECT_EQ(fields(), (std::vector<std::pair<int, std::string>>{{1, "subject"}, {2, "from"}, {3, "to"}}));
  addFilterRow(*form);  // the last row's field
  // Rows go by ID, not by position, and keep it: after adding 4 and removing 2 the list is 1, 3,
  // 4.
  removeFilterRow(*form, 2);
  removeFilterRow(*form, 9);  // unknown: nothing
  EXPECT_EQ(fields(), (std::vector<std::pair<int, std::string>>{{1, "subject"}, {3, "to"}, {4, "to"}}));
  form->rows.Peek()[2].Pattern.Set("banco");
  form->name.Set("Pagos");
  store::Filter out = filterFromForm(*form, stored);
  EXPECT_EQ(out.ID, 5);
  EXPECT_EQ(out.Sort, 2);
  EXPECT_EQ(out.Name, "Pagos");
  EXPECT_TRUE(out.MatchAll);
  // Conditions follow the order of the rows; the "cc" one went with row 2.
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
  // The ID of a removed row is not given out again: the list was empty once more, yet the new row
  // gets 2 and not 1.
  EXPECT_EQ(empty->rows.Peek()[0].ID, 2);
}

}  // namespace
}  // namespace ostrel::app
