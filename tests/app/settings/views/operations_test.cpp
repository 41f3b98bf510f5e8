/*
 * Mounts the operations page in a test harness and checks its accounts list, its errors and its
 * log, one tab each. Ops owns the signals the view reads, so a test sets a signal, calls Flush and
 * then looks up the rebuilt elements by key path; values set before Mount need no Flush. Input
 * travels the other way, through the view's Tab signal or the RequestSignIn callback, which writes
 * to a call log. The last test compares nothing but saves one picture per tab and theme.
 */
#include "app/settings/views/operations.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "app/common/views/shots.h"
#include "ui/controls/icons.h"
#include "ui/controls/inputs.h"
#include "ui/controls/sections.h"
#include "ui/testing/harness.h"

namespace ostrel::render {
namespace {

// The prefix is made a std::string first, because two plain character pointers cannot be joined
// with +.
ui::Svg svg(const char* body) {
  return ui::Svg::FromData(std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">)") + body +
                           "</svg>");
}
const ui::Svg kRefresh = svg(R"(<path d="M13 8a5 5 0 1 1-2-4M11 1v3h3" fill="none" stroke="#000" stroke-width="2"/>)");
const ui::Svg kAlert = svg(R"(<circle cx="8" cy="8" r="7"/><path d="M8 4v5M8 11v1" stroke="#fff" stroke-width="2"/>)");

struct Ops {
  OperationsView v;
  ui::Signal<std::vector<OperationAccount>> accounts;
  ui::Signal<std::vector<OperationError>> errors;
  ui::Signal<std::string> log{std::string()};
  ui::Calls calls;
  Ops() {
    // The tab is an index: 0 is the accounts list, 1 the errors, 2 the log. The view writes it on
    // a click and tests may write it too.
    v.Tab = ui::Signal<int>(0);
    v.Log = log.Reader();
    v.Accounts = accounts.Reader();
    v.Errors = errors.Reader();
    v.Refresh = kRefresh;
    v.Alert = kAlert;
    // Odd ids get the first colour and even ids the second, so neighbouring rows differ. A radius
    // of half the size turns the box into a disc.
    v.Avatar = [](int64_t id, float size) {
      ui::Box(ui::Style().Size(size, size).Radius(size / 2).Background(ui::Hex(id % 2 ? "#5b8def" : "#46a758")))
          .Key("avatar-disc");
    };
    v.RequestSignIn = calls.Arg<int64_t>("signin");
  }
  // The lambda captures this, so the Ops must stay in place while the page is mounted.
  void Mount(ui::Harness& h, QSize size = QSize(640, 480)) {
    h.Mount([&] { v.Build().Key("ops"); }, size);
  }
};

// Busy, Failed, Total, Done, SignIn and Disk keep their defaults, which the tests below treat as
// an idle account.
OperationAccount account(int64_t id, int64_t index, std::string label) {
  OperationAccount a;
  a.ID = id;
  a.Index = index;
  a.Label = std::move(label);
  a.Text = "Sincronizado hace 2 min";
  return a;
}

TEST(Operations, EmptyListsAndTheErrorsTabCount) {
  ui::Harness h;
  Ops o;
  o.Mount(h);
  EXPECT_EQ(h.Text("strip"), "Operaciones Errores Registro");
  EXPECT_EQ(h.Text("list/empty"), "No hay cuentas.");
  h.Click("strip/tab-1");
  EXPECT_EQ(o.v.Tab.Peek(), 1);
  EXPECT_EQ(h.Text("errors/empty"), "Sin errores.");
  // Switching tabs takes the old tab's content out of the tree instead of hiding it.
  EXPECT_FALSE(h.Exists("list"));
  // The third error holds tags, brackets and an ampersand, and must come back character for
  // character: server text is shown as plain text, not as markup.
  o.errors.Set({{0, "ana@example.com · 10:02", "Conexión rechazada"},
                {1, "ana@example.com · 10:01", "Tiempo de espera agotado"},
                {2, "luis@example.com · 09:58", "<b>NO</b> [AUTHENTICATIONFAILED] Usuario & clave"}});
  h.Flush();
  EXPECT_EQ(h.Text("strip/tab-1"), "Errores (3)");
  EXPECT_EQ(h.AccessibleName("strip/tab-1"), "Errores (3)");
  EXPECT_FALSE(h.Exists("errors/empty"));
  EXPECT_EQ(h.Text("error-2/text"), "<b>NO</b> [AUTHENTICATIONFAILED] Usuario & clave");
  EXPECT_EQ(h.Text("error-0/label"), "ana@example.com · 10:02");
  EXPECT_EQ(h.Rect("error-0/icon").w, 16);
  EXPECT_EQ(ErrorsTabLabel(0), "Errores");
}

TEST(Operations, TheSelectedTabFollowsClicksAndTheApplication) {
  ui::Harness h;
  Ops o;
  o.log.Set("10:00 inicio\n10:01 sincronizado");
  o.Mount(h);
  EXPECT_TRUE(h.Checked("strip/tab-0"));
  h.Click("strip/tab-2");
  EXPECT_TRUE(h.Checked("strip/tab-2"));
  EXPECT_FALSE(h.Checked("strip/tab-0"));
  EXPECT_TRUE(h.Exists("log/text"));
  // A click needs no Flush before the checks, but a value set from outside does.
  o.v.Tab.Set(1);
  h.Flush();
  EXPECT_TRUE(h.Checked("strip/tab-1"));
  EXPECT_FALSE(h.Checked("strip/tab-2"));
  EXPECT_TRUE(h.Exists("errors"));
  EXPECT_FALSE(h.Exists("log"));
}

TEST(Operations, TheLogIsAReadOnlyTextThatFollowsTheLog) {
  ui::Harness h;
  Ops o;
  o.v.Tab.Set(2);
  std::string lines;
  // The text ends in a newline and contains markup; the comparison below covers both, so neither
  // trimming nor interpreting is allowed.
  for (int i = 0; i < 1000; ++i) lines += "10:00:" + std::to_string(i) + " línea <i>" + std::to_string(i) + "</i> &\n";
  o.log.Set(lines);
  o.Mount(h);
  EXPECT_EQ(h.Text("log/text"), lines);
  // The cast gives null for any other widget class, and the ASSERT then stops the test before edit
  // is used.
  auto* edit = qobject_cast<QPlainTextEdit*>(ui::EditorOf(*h.Find("log/text")));
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->isReadOnly());
  // Read-only must not cost the user the ability to select and copy lines.
  EXPECT_TRUE(edit->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_TRUE(edit->font().fixedPitch() || edit->font().styleHint() == QFont::Monospace);
  h.Type("log/text", "x");
  EXPECT_EQ(h.Text("log/text"), lines);
  o.log.Set("10:05 nuevo");
  h.Flush();
  EXPECT_EQ(h.Text("log/text"), "10:05 nuevo");
}

TEST(Operations, BadgesProgressAndSignIn) {
  ui::Harness h;
  Ops o;
  auto idle = account(1, 0, "ana@example.com (Google)");
  auto busy = account(2, 1, "luis@example.com (contraseña)");
  // Busy and Failed are set together to settle which one wins: the badge must match the one of the
  // account that is just busy.
  busy.Busy = true;
  busy.Failed = true;
  auto counted = account(3, 2, "eva@example.com (Microsoft)");
  counted.Busy = true;
  counted.Total = 200;
  counted.Done = 50;
  auto failed = account(4, 3, "pau@example.com (contraseña)");
  failed.Failed = true;
  failed.SignIn = true;
  failed.SignInDisabled = true;
  o.accounts.Set({idle, busy, counted, failed});
  o.Mount(h, QSize(640, 700));

  EXPECT_FALSE(h.Exists("1/divider"));
  for (const char* row : {"2/divider", "3/divider", "4/divider"}) EXPECT_TRUE(h.Exists(row)) << row;
  EXPECT_EQ(h.Rect("1/avatar").w, 44);
  EXPECT_TRUE(h.Exists("1/avatar/avatar-disc"));

  // Badges: none idle, orange and turning when busy (even failing), danger when failed.
  EXPECT_FALSE(h.Exists("1/badge"));
  // Colours are compared between rows, so a change of palette does not break the test.
  EXPECT_EQ(h.Background("2/badge"), h.Background("3/badge"));
  EXPECT_NE(h.Background("2/badge"), h.Background("4/badge"));
  const ui::RectF avatar = h.Rect("2/avatar"), badge = h.Rect("2/badge");
  EXPECT_EQ(badge.w, 20);
  // The badge hangs 3 past the avatar's bottom right corner: with an avatar 44 wide and a badge 20
  // wide, it starts 27 from the avatar's left edge.
  EXPECT_EQ(badge.x + badge.w, avatar.x + avatar.w + 3);
  EXPECT_EQ(badge.y + badge.h, avatar.y + avatar.h + 3);
  auto* turning = dynamic_cast<ui::TurningIconElement*>(h.Find("2/badge/icon"));
  ASSERT_NE(turning, nullptr);
  EXPECT_EQ(dynamic_cast<ui::TurningIconElement*>(h.Find("4/badge/icon")), nullptr);
  const float start = turning->Angle();
  h.Advance(std::chrono::milliseconds(750));
  // Half a turn in 750 ms means a full turn takes 1.5 s. Adding 360 before the remainder handles a
  // wrapped angle: from 300 to 120 gives -180 + 360 = 180.
  EXPECT_NEAR(std::fmod(turning->Angle() - start + 360.0f, 360.0f), 180.0f, 1.0f);

  // Progress: empty idle, indeterminate busy, a quarter of 200 with 50 done.
  EXPECT_EQ(ui::ShownFraction(*h.Find("1/progress")), std::optional<float>(0.0f));
  EXPECT_EQ(ui::ShownFraction(*h.Find("2/progress")), std::nullopt);
  EXPECT_EQ(ui::ShownFraction(*h.Find("3/progress")), std::optional<float>(0.25f));
  EXPECT_EQ(h.Rect("1/progress").h, 4);

  // Signing in again replaces the bar; the button follows its flag.
  EXPECT_FALSE(h.Exists("4/progress"));
  EXPECT_FALSE(h.Enabled("4/signin"));
  EXPECT_FALSE(h.Exists("1/signin"));
  // The signal holds its own copies of the accounts, so changing the local one has no effect until
  // the list is set again.
  failed.SignInDisabled = false;
  o.accounts.Set({idle, busy, counted, failed});
  h.Flush();
  h.Click("4/signin");
  EXPECT_EQ(o.calls.Log(), (std::vector<std::string>{"signin:4"}));

  // The orange fill comes and goes with the work.
  counted.Busy = false;
  // Done stays at 50, so the 0 expected below shows that a leftover count does not fill the bar.
  counted.Total = 0;
  o.accounts.Set({idle, busy, counted, failed});
  h.Flush();
  EXPECT_EQ(ui::ShownFraction(*h.Find("3/progress")), std::optional<float>(0.0f));
  EXPECT_FALSE(h.Exists("3/badge"));
}

TEST(Operations, TheDiskLineShowsWhenSetAndWrapsToTwoLines) {
  ui::Harness h;
  Ops o;
  auto a = account(1, 0, "ana@example.com (Google)");
  auto b = account(2, 1, "luis@example.com (contraseña)");
  b.Disk = "Sin conexión se guardan 2,4 GB de correo en este equipo; los adjuntos de más de 30 días se descargan al "
           "abrirlos y las carpetas de archivo no se guardan sin conexión & se leen del servidor.";
  o.accounts.Set({a, b});
  o.Mount(h, QSize(420, 480));
  EXPECT_FALSE(h.Exists("1/disk"));
  EXPECT_EQ(h.Text("2/disk"), b.Disk);
  const std::string shown = h.Shown("2/disk");
  // Shown gives the text as laid out, with line breaks, while Text gives it whole. One newline
  // means two lines.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << shown;
  EXPECT_TRUE(h.Truncated("2/disk"));
}

TEST(OperationsShots, TheThreeTabsInBothThemes) {
  InBothThemes([](ui::Harness& h, const std::string& dir, const std::string& mode) {
    Ops o;
    auto a = account(1, 0, "ana@example.com (Google)");
    a.Busy = true;
    a.Total = 200;
    a.Done = 50;
    a.Text = "Descargando mensajes de Recibidos: 50 de 200";
    a.Disk = "Sin conexión: 1,2 GB en este equipo";
    auto b = account(2, 1, "luis@example.com (contraseña)");
    b.Busy = true;
    b.Text = "Conectando…";
    auto c = account(3, 2, "pau@example.com (Microsoft)");
    c.Failed = true;
    c.SignIn = true;
    c.Text = "Hay que volver a iniciar sesión";
    auto d = account(4, 3, "eva@example.com (contraseña)");
    o.accounts.Set({a, b, c, d});
    o.errors.Set({{0, "pau@example.com · 10:02", "El servidor rechazó el inicio de sesión: credenciales no válidas."},
                  {1, "luis@example.com · 09:40", "Tiempo de espera agotado al conectar con imap.example.com:993"}});
    std::string log;
    // Counting from 10 to 49 keeps the seconds at two digits, so the columns line up.
    for (int i = 0; i < 40; ++i) log += "2026-01-05 10:00:" + std::to_string(10 + i) + " INFO sync: carpeta " + std::to_string(i) + " al día\n";
    o.log.Set(log);
    o.Mount(h, QSize(640, 520));
    EXPECT_TRUE(h.Screenshot(dir + "/operations-list-" + mode + ".png"));
    h.Click("strip/tab-1");
    EXPECT_TRUE(h.Screenshot(dir + "/operations-errors-" + mode + ".png"));
    h.Click("strip/tab-2");
    EXPECT_TRUE(h.Screenshot(dir + "/operations-log-" + mode + ".png"));
  });
}

}  // namespace
}  // namespace ostrel::render
