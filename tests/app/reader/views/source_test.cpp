/*
 * Mounts the raw message view in a harness and checks it through the texts it shows, its control
 * paths and the editor widget behind its text. The view pulls the message from a reader function,
 * backed here by an async download, a signal or a constant, so a test decides when the text
 * changes. Changes made after mounting are checked after a flush, except the loading state, which
 * is read while the download is still held.
 */
#include "app/reader/views/source.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "base/event.h"
#include "ui/controls/inputs.h"
#include "ui/core/async.h"
#include "ui/testing/harness.h"

namespace ostrel::render {
namespace {

const std::string kRaw = "From: ana@example.org\r\nSubject: R&D <cifras>\r\n\r\nHola\r\n";

std::vector<std::string> seen(ui::Harness& h) {
  std::vector<std::string> out;
  for (const ui::SeenText& t : h.Texts()) out.push_back(t.text);
  return out;
}

TEST(Source, LoadingFailingAndRetrying) {
  ui::Harness h;
  ui::Calls calls;
  ui::Signal<int> attempt{1};
  // The loader holds these by shared pointer, so they stay alive for a download still running when
  // the test's locals go.
  auto release = std::make_shared<base::Event>();
  auto fail = std::make_shared<bool>(true);
  auto gate = std::make_shared<bool>(false);
  h.Mount(
      [&] {
        Source([&, release, fail] {
          auto raw = ui::MakeAsync<int, std::string>(
              attempt.Reader(), [release, fail, gate](const base::Context&, const int&) -> base::Result<std::string> {
                if (*gate) release->Wait();
                if (*fail) return base::Fail(base::Error("conexión cerrada"));
                return kRaw;
              });
          SourceMessage([] { return std::string("2 KB"); }, [raw] { return raw.Read(); }, calls.Fn("copy"),
                        calls.Fn("save"));
        });
      },
      QSize(640, 400));
  EXPECT_EQ(seen(h), (std::vector<std::string>{"No se pudo descargar: conexión cerrada", "Reintentar"}));

  *fail = false;
  *gate = true;  // the next download waits until released; no flush until then
  // Both flags are set before this click starts the loader again. With the gate still open the
  // download could end before the loading text is read.
  h.Find("source/toolbar/retry")->Click();
  EXPECT_EQ(seen(h), std::vector<std::string>{"Descargando el mensaje…"});
  release->Set();
  h.Flush();
  EXPECT_EQ(h.Text("source/toolbar/status"), "2 KB");
  EXPECT_NE(h.Text("source/text").find("Subject: R&D <cifras>"), std::string::npos);
  h.Click("source/toolbar/copy");
  h.Click("source/toolbar/save");
  // The exact list also proves that each button called back once and that loading called neither.
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"copy", "save"}));
}

TEST(Source, TextFollowsTheSourceAndRefusesTyping) {
  ui::Harness h;
  ui::Signal<std::string> raw{kRaw};
  h.Mount([&] { Source([&] { SourceMessage([] { return std::string(); }, raw.Reader(), {}, {}); }); }, QSize(640, 400));
  // Drops each CR, so "a\r\nb" and "a\nb" compare equal whichever line ends the editor hands back.
  auto normal = [](std::string s) {
    std::string out;
    for (char c : s)
      if (c != '\r') out += c;
    return out;
  };
  EXPECT_EQ(normal(h.Text("source/text")), normal(kRaw));
  raw.Set("From: luis@example.org\r\n\r\nOtro\r\n");
  h.Flush();
  EXPECT_EQ(normal(h.Text("source/text")), "From: luis@example.org\n\nOtro\n");
  h.Type("source/text", "borrado");
  EXPECT_EQ(normal(h.Text("source/text")), "From: luis@example.org\n\nOtro\n");
  // Compared with its CRs still in place: the typing neither changed the source nor wrote the
  // editor's own line ends back to it.
  EXPECT_EQ(raw.Peek(), "From: luis@example.org\r\n\r\nOtro\r\n");

}

// The text asks for the platform's fixed font by its role, not by family
// names one system has. The fixed font the test relies on is the one the
// setup script installs, added here, so other font packages change nothing.
TEST(Source, TextIsInThePlatformsFixedFont) {
  ui::Harness h;
  const char* mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  // Qt returns -1 for a font it can't load. The font is added before mounting, so the view and the
  // lookup below see the same set.
  ASSERT_GE(QFontDatabase::addApplicationFont(mono), 0) << mono << " (fonts-dejavu-core, scripts/setup.sh)";
  h.Mount([&] { Source([&] { SourceMessage([] { return std::string(); }, [] { return kRaw; }, {}, {}); }); },
          QSize(640, 400));
  QWidget* editor = ui::EditorOf(*h.Find("source/text"));
  ASSERT_NE(editor, nullptr);
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  EXPECT_EQ(editor->font().family(), fixed.family());
  EXPECT_EQ(editor->font().styleHint(), QFont::Monospace);
  for (const QString& mac : {QString("SF Mono"), QString("Menlo")})
    EXPECT_FALSE(editor->font().families().contains(mac)) << mac.toStdString();
  // QFont holds what was asked for, QFontInfo what the system matched, so this catches a request
  // that fell back to a proportional font.
  EXPECT_TRUE(QFontInfo(editor->font()).fixedPitch()) << QFontInfo(editor->font()).family().toStdString();
  EXPECT_EQ(editor->font().pixelSize(), 12);
}

}  // namespace
}  // namespace ostrel::render
