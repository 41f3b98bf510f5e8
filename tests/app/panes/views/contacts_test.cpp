/*
 * Mounts the contacts view over made-up rows and checks its texts, sizes, menus and loading
 * states. The view and the test share two signals: typing in the search field sets the query,
 * which starts a new fetch, and a click on a row sets the selected address. Writing and forgetting
 * a contact go to a call log instead. The fields of the view are filled in before mount(), since
 * building the view reads them. Fetches run beside the test, so some tests hold one back with a
 * promise to look at the view while it loads.
 */
#include "app/panes/views/contacts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "app/common/views/shots.h"
#include "ui/testing/harness.h"

namespace ostrel::render {
namespace {

using model::ContactRow;

const ui::Svg kPen = ui::Svg::FromData(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M3 13l1-4 7-7 3 3-7 7z"/></svg>)");

// A full row, one with neither name nor last-seen time, and one whose name and address are too
// long for a narrow list. The counts 128 and 1 cover plural and singular.
std::vector<ContactRow> sample() {
  return {
      {"Ana Ruiz", "ana@ejemplo.es", "10:42", 128},
      {"", "facturas@proveedor.com", "", 1},
      {"Luis Pardo Gómez de la Serna y Sánchez", "luis.pardo.gomez.de.la.serna@universidad-complutense.es", "lun 09:15", 7},
  };
}

// Holds the signals, the call log and the view together, because the callbacks refer back to them
// through this for as long as the view is mounted.
struct Fixture {
  ui::Harness h;
  ui::Calls calls;
  ui::Signal<std::string> query{std::string()};
  ui::Signal<std::string> selected{std::string()};
  ContactsView v;

  // rows(query) answers each load; a fetch for a query in `hold` waits for release.
  explicit Fixture(std::function<base::Result<std::vector<ContactRow>>(const std::string&)> rows) {
    v.Query = query;
    v.Selected = selected;
    v.Compose = kPen;
    // The fetch is keyed on the query signal, so each new search text calls rows again with that
    // text. rows is copied into the lambda, as the constructor's argument is gone by then.
    v.Load = [this, rows] {
      return ui::MakeAsync<std::string, std::vector<ContactRow>>(
          query.Reader(), [rows](const base::Context&, const std::string& q) { return rows(q); });
    };
    v.Avatar = [](const ContactRow&, float size) {
      ui::Box(ui::Style().Size(size, size).Radius(size / 2).Background(ui::Color(ui::Role::Accent, 40)));
    };
    v.Forget = calls.Arg<std::string>("forget");
    v.Write = calls.Arg<std::string>("write");
  }
  void mount(int width = 720) { h.Mount([this] { Contacts(v); }, QSize(width, 420)); }
};

// None has its own sentence, one is singular, and 2000 is written without a thousands separator.
TEST(Contacts, CountsTheRowsInSpanish) {
  const std::vector<std::pair<size_t, const char*>> cases = {
      {0, "No hay contactos"}, {1, "1 contacto"}, {2, "2 contactos"}, {2000, "2000 contactos"}};
  for (const auto& [n, want] : cases) {
    // Before C++20 a lambda cannot capture a structured binding by name, so n is copied into a
    // capture of its own.
    Fixture f([n = n](const std::string&) {
      std::vector<ContactRow> rows;
      for (size_t i = 0; i < n; ++i) rows.push_back({"", "p" + std::to_string(i) + "@x.es", "", 1});
      return base::Result<std::vector<ContactRow>>(rows);
    });
    f.mount();
    EXPECT_EQ(f.h.Text("count/text"), want);
    EXPECT_FALSE(f.h.Exists("count/pending"));
    EXPECT_FALSE(f.h.Exists("loading"));
  }
}

TEST(Contacts, RowsShowNameAddressCountAndOnlyAKnownLastSeen) {
  Fixture f([](const std::string&) { return base::Result<std::vector<ContactRow>>(sample()); });
  // Narrow on purpose, so that the long address does not fit and the cut can be checked.
  f.mount(560);
  EXPECT_EQ(f.h.Text("contacts/ana@ejemplo.es/name"), "Ana Ruiz");
  EXPECT_EQ(f.h.Text("contacts/ana@ejemplo.es/email"), "ana@ejemplo.es");
  EXPECT_EQ(f.h.Text("contacts/ana@ejemplo.es/count"), "128 mensajes");
  EXPECT_EQ(f.h.Text("contacts/facturas@proveedor.com/count"), "1 mensaje");
  EXPECT_EQ(f.h.Text("contacts/ana@ejemplo.es/seen"), "10:42");
  // The last-seen column has a fixed width, whatever the length of its text.
  EXPECT_EQ(f.h.Rect("contacts/ana@ejemplo.es/seen").w, 80);
  // Without a name the address stands on both lines and names the row.
  EXPECT_EQ(f.h.Text("contacts/facturas@proveedor.com/name"), "facturas@proveedor.com");
  EXPECT_EQ(f.h.Text("contacts/facturas@proveedor.com/email"), "facturas@proveedor.com");
  EXPECT_FALSE(f.h.Exists("contacts/facturas@proveedor.com/seen"));
  // Without this flag the loop would pass when there are no labels at all.
  bool sawLabels = false;
  for (const ui::SeenText& t : f.h.Texts()) {
    if (t.kind != "label") continue;
    if (t.text == "facturas@proveedor.com" || t.text == "Ana Ruiz ana@ejemplo.es") sawLabels = true;
    // With an empty name the label must be the address alone, not joined to the empty name by a
    // space.
    EXPECT_NE(t.text, " facturas@proveedor.com");
  }
  EXPECT_TRUE(sawLabels);
  // A long name is cut and shows itself whole on hover.
  const std::string luis = "contacts/luis.pardo.gomez.de.la.serna@universidad-complutense.es/";
  EXPECT_TRUE(f.h.Truncated(luis + "email"));
  EXPECT_EQ(f.h.Tooltip(luis + "email"), "luis.pardo.gomez.de.la.serna@universidad-complutense.es");

  f.h.Click("contacts/ana@ejemplo.es/write");
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"write:ana@ejemplo.es"});
  EXPECT_EQ(f.h.Tooltip("contacts/ana@ejemplo.es/write"), "Escribir");
  f.h.Click("contacts/facturas@proveedor.com/name");
  // The selection holds the address, which a row has even when it has no name.
  EXPECT_EQ(f.selected.Peek(), "facturas@proveedor.com");
}

// The selected person's profile stands beside the list, which keeps the rest
// of the width; without a selection the list has it all.
TEST(Contacts, TheSelectedPersonsSideStandsBesideTheList) {
  Fixture f([](const std::string&) { return base::Result<std::vector<ContactRow>>(sample()); });
  f.v.Side = [&f] {
    // The text reads the selection inside its lambda, so it follows a later click without the side
    // being built anew.
    ui::Text([&f] { return "perfil de " + f.selected.Get(); }, ui::Style().Width(300)).Key("profile");
  };
  f.mount(900);
  EXPECT_FALSE(f.h.Exists("side"));
  EXPECT_EQ(f.h.Rect("contacts").w, 900);
  f.h.Click("contacts/ana@ejemplo.es/name");
  EXPECT_EQ(f.selected.Peek(), "ana@ejemplo.es");
  ASSERT_TRUE(f.h.Exists("side/profile"));
  EXPECT_EQ(f.h.Text("side/profile"), "perfil de ana@ejemplo.es");
  // The side is as wide as its content, 300, so the list keeps 900 - 300 = 600 and the side starts
  // there.
  EXPECT_EQ(f.h.Rect("side").x, 600);
  EXPECT_EQ(f.h.Rect("side").w, 300);
  EXPECT_EQ(f.h.Rect("contacts").w, 600);
  EXPECT_EQ(f.h.Rect("title-row").w, 600) << "the header stays over the list";
  f.h.Click("contacts/facturas@proveedor.com/name");
  EXPECT_EQ(f.h.Text("side/profile"), "perfil de facturas@proveedor.com");
}

TEST(Contacts, ContextMenuAddsForgetAfterTheCallersItems) {
  Fixture f([](const std::string&) { return base::Result<std::vector<ContactRow>>(sample()); });
  f.mount();
  // The outline has one line per entry, with "-" for a separator. With no items from the caller,
  // the separator still comes first.
  EXPECT_EQ(f.h.ContextMenu("contacts/ana@ejemplo.es/name").Outline(), "-\nOlvidar contacto\n");
  EXPECT_TRUE(f.h.ContextMenu("contacts/ana@ejemplo.es").Activate("Olvidar contacto"));
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"forget:ana@ejemplo.es"});

  Fixture g([](const std::string&) { return base::Result<std::vector<ContactRow>>(sample()); });
  // Set before mounting, like the view's other fields.
  g.v.Menu = [](ui::Menu& m, const ContactRow& r) { m.Item("Escribir a " + r.Email, [] {}); };
  g.mount();
  EXPECT_EQ(g.h.ContextMenu("contacts/ana@ejemplo.es").Outline(), "Escribir a ana@ejemplo.es\n-\nOlvidar contacto\n");
}

TEST(Contacts, SpinnerWhileTheFirstListLoadsThenPendingMarkWhileANewSearchLoads) {
  auto gate = std::make_shared<std::promise<void>>();
  // A shared future can be copied, which std::function asks of the lambda that holds it.
  std::shared_future<void> open = gate->get_future().share();
  Fixture f([open](const std::string& q) {
    // Only the search "an" waits; the first load, with an empty query, goes straight through.
    if (q == "an") open.wait();
    std::vector<ContactRow> rows = sample();
    // One row instead of three, so the count tells the new answer from the old.
    if (!q.empty()) rows.resize(1);
    return base::Result<std::vector<ContactRow>>(rows);
  });
  f.mount();
  EXPECT_EQ(f.h.Text("count/text"), "3 contactos");
  // The search changes; the old count stays with the pending mark beside it.
  f.query.Set("an");
  // No flush before these checks: it would wait for the fetch that is still held.
  ASSERT_TRUE(f.h.Exists("count/pending"));
  EXPECT_EQ(f.h.AccessibleName("count/pending"), "Buscando contactos");
  EXPECT_EQ(f.h.Text("count/text"), "3 contactos");
  gate->set_value();
  f.h.Flush();
  EXPECT_EQ(f.h.Text("count/text"), "1 contacto");
  EXPECT_FALSE(f.h.Exists("count/pending"));
}

TEST(Contacts, FirstLoadShowsTheLoadingSpinner) {
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> open = gate->get_future().share();
  Fixture f([open](const std::string&) {
    open.wait();
    return base::Result<std::vector<ContactRow>>(sample());
  });
  // Built after the mount, so no flush waits for the held fetch.
  ui::Signal<bool> shown(false);
  f.h.Mount([&] { ui::Show(shown.Reader(), [&] { Contacts(f.v); }); }, QSize(720, 420));
  // Showing the view builds it and starts the fetch, which waits until the promise is set.
  shown.Set(true);
  ASSERT_TRUE(f.h.Exists("loading"));
  EXPECT_EQ(f.h.AccessibleName("loading/spinner"), "Cargando contactos");
  // There is no older count to keep on a first load, so the spinner stands alone.
  EXPECT_FALSE(f.h.Exists("count"));
  gate->set_value();
  f.h.Flush();
  EXPECT_FALSE(f.h.Exists("loading"));
  EXPECT_EQ(f.h.Text("count/text"), "3 contactos");
}

TEST(Contacts, FailedLoadOffersRetryAndKeepsTheSearch) {
  // fetch_sub gives the value before the subtraction: the first fetch sees 1 and fails, the second
  // sees 0 and answers. It is atomic because fetches run outside the test's thread.
  auto fails = std::make_shared<std::atomic<int>>(1);
  Fixture f([fails](const std::string&) -> base::Result<std::vector<ContactRow>> {
    if (fails->fetch_sub(1) > 0) return base::Fail(base::Error("disco lleno"));
    return sample();
  });
  f.mount();
  EXPECT_EQ(f.h.Text("failed/text"), "No se pudieron cargar los contactos");
  EXPECT_FALSE(f.h.Exists("count"));
  // The search field stays in place when the load fails; only the count gives way to the error.
  EXPECT_TRUE(f.h.Exists("search"));
  f.h.Click("failed/retry");
  EXPECT_FALSE(f.h.Exists("failed"));
  EXPECT_EQ(f.h.Text("count/text"), "3 contactos");
}

TEST(Contacts, HeaderHasTheSearchFieldNamed) {
  Fixture f([](const std::string&) { return base::Result<std::vector<ContactRow>>(sample()); });
  f.mount();
  EXPECT_EQ(f.h.AccessibleName("search"), "Buscar contactos");
  EXPECT_EQ(f.h.Rect("search").w, 280);
  EXPECT_EQ(f.h.Rect("title-row").h, 52);
  f.h.Type("search", "ana");
  // What is typed goes directly into the query signal, the same one that keys the fetch.
  EXPECT_EQ(f.query.Peek(), "ana");
}

TEST(ContactsShots, LightAndDark) {
  InBothThemes([](ui::Harness& h, const std::string& dir, const std::string& mode) {
    // One contact is selected from the start, so the pictures show a selected row too.
    ui::Signal<std::string> query{std::string()}, selected{std::string("ana@ejemplo.es")};
    ContactsView v;
    v.Query = query;
    v.Selected = selected;
    v.Compose = kPen;
    v.Load = [query] {
      return ui::MakeAsync<std::string, std::vector<ContactRow>>(
          query.Reader(), [](const base::Context&, const std::string&) {
            return base::Result<std::vector<ContactRow>>(sample());
          });
    };
    v.Avatar = [](const ContactRow&, float size) {
      ui::Box(ui::Style().Size(size, size).Radius(size / 2).Background(ui::Color(ui::Role::Accent, 40)));
    };
    // The window's own background, as the main window paints it.
    h.Mount([&] { ui::Box(ui::Style().FullSize().Background(ui::Color(ui::Role::Background)), [&] { Contacts(v); }); },
            QSize(720, 320));
    EXPECT_TRUE(h.Screenshot(dir + "/contacts-" + mode + ".png"));
  });
}

}  // namespace
}  // namespace ostrel::render
