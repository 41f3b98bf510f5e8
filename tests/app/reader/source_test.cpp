// The source window: its text and note, copying the whole message, one
// window per message, and saving messages as ".eml" files.
#include "app/reader/source.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/reader/views/source.h"
#include "app/app_fixture.h"
#include "ui/theme.h"
#include "platform/dialogs.h"
#include "ui/clipboard.h"

namespace ostrel::app {
namespace {

using testing::Fixture;

// Every CRLF becomes one LF and a lone LF stays as it is. Bytes that are not UTF-8 become U+FFFD:
// the two bytes ff fe give a single mark, and so does a sequence cut off by the end of the text,
// such as c3 with nothing after it.
TEST(SourceText, LineEndsAndBrokenBytes) {
  EXPECT_EQ(sourceText("a\r\nb\r\n\r\nc\n"), "a\nb\n\nc\n");
  EXPECT_EQ(sourceText("Subject: \xff\xfe ok\r\n"), "Subject: \xef\xbf\xbd ok\n");  // one U+FFFD per run
  EXPECT_EQ(sourceText("caf\xc3"), "caf\xef\xbf\xbd");
  std::string big(3000000, 'x');
  // The text is cut to kSourceShown bytes; with plain ASCII no character can straddle the cut, so
  // the size is exact.
  EXPECT_EQ(sourceText(big).size(), kSourceShown);
}

TEST(SourceNote, SizeOrWhatIsShown) {
  EXPECT_EQ(sourceNote(999), "999 B");
  EXPECT_EQ(sourceNote(12345), "12 kB");
  // A message of exactly the limit is shown whole, so it gets the plain size; only a larger one
  // gets the longer sentence. Sizes use decimal units: 12345 bytes read as 12 kB.
  EXPECT_EQ(sourceNote(kSourceShown), "2.1 MB");
  EXPECT_EQ(sourceNote(3000000), "Se muestran los primeros 2.1 MB de 3.0 MB. Guárdalo para verlo entero.");
}

TEST(SourceView, ShowsTheStartAndCopiesEverything) {
  ui::Harness h;
  // The head is 19 bytes and each line adds 78, so the loop stops at 3000055 bytes: over the
  // limit, yet still rounded to 3.0 MB in the note.
  std::string raw = "Subject: grande\r\n\r\n";
  while (raw.size() < 3000000) raw += std::string(76, 'y') + "\r\n";
  std::vector<std::string> saved;
  int fetches = 0;
  h.Mount(
      [&] {
        sourceView(
            [&](const base::Context&) -> base::Result<std::string> {
              ++fetches;
              return raw;
            },
            [&](std::string r) { saved.push_back(std::move(r)); });
      },
      QSize(700, 500));
  ASSERT_TRUE(h.Flush());
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(h.Text("toolbar/status"), "Se muestran los primeros 2.1 MB de 3.0 MB. Guárdalo para verlo entero.");
  EXPECT_TRUE(h.Text("text").starts_with("Subject: grande\n\nyyy"));
  h.Click("toolbar/copy");
  // The clipboard is compared with the raw bytes, not with the shown text, which is shortened and
  // has LF line ends.
  EXPECT_EQ(ui::PasteText().value_or(""), raw) << "all of it, CRLF kept";
  h.Click("toolbar/save");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], raw);
}

TEST(SourceView, Screenshots) {
  ui::Harness h;
  const std::string raw =
      "Return-Path: <ana@example.org>\r\nFrom: Ana Ruiz <ana@example.org>\r\nTo: Alex Rivera "
      "<alex@ostrel.example>\r\nSubject: Presupuesto revisado\r\nDate: Mon, 5 Jan 2026 10:02:00 +0100\r\n"
      "Message-ID: <p-1@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: 8bit\r\n\r\nHola Alex:\r\n\r\nTe mando el presupuesto revisado.\r\n"
      "Un saludo,\r\nAna\r\n";
  h.Mount([&] { render::Source([&] { sourceView([raw](const base::Context&) { return raw; }, {}); }); },
          QSize(780, 420));
  ASSERT_TRUE(h.Flush());
  const std::string dir = OSTREL_APP_SHOT_DIR;
  std::filesystem::create_directories(dir);
  for (bool dark : {false, true}) {
    h.SetTheme(dark ? ui::Theme::Dark() : ui::Theme::Light());
    h.Flush();
    EXPECT_TRUE(h.Screenshot(dir + (dark ? "/source-dark.png" : "/source-light.png")));
  }
}

store::Message message(int64_t id, std::string subject) {
  store::Message m;
  m.ID = id;
  m.Subject = std::move(subject);
  return m;
}

TEST(SourceWindow, OnePerMessage) {
  Fixture f;
  App& a = f.make();
  ASSERT_TRUE(a.Open());
  a.sources->viewSource(message(5, ""));
  ASSERT_EQ(a.sources->windows().size(), 1u);
  // The map owns the window and this pointer only borrows it. Comparing it later shows that the
  // second call reused the window instead of replacing it under the same id.
  ui::Window* w = a.sources->windows().at(5).get();
  a.sources->viewSource(message(5, ""));
  EXPECT_EQ(a.sources->windows().size(), 1u);
  EXPECT_EQ(a.sources->windows().at(5).get(), w);
  a.sources->viewSource(message(6, "Hola"));
  EXPECT_EQ(a.sources->windows().size(), 2u);
  // A message the engine does not have fails in the window, with a retry.
  ASSERT_TRUE(f.until([&] { return w->HasView() && w->Root().findChild<ui::Element*>() != nullptr; }));

  w->Close();
  // Wait on the map and not on w, which may dangle once its entry is gone.
  ASSERT_TRUE(f.until([&] { return a.sources->windows().count(5) == 0; }));
  a.sources->viewSource(message(5, ""));
  EXPECT_NE(a.sources->windows().count(5), 0u);
}

TEST(SaveMessage, EmlNamesAndNotices) {
  Fixture f;
  ostrel::testing::TempDir out("ostrel-eml");
  auto dialogs = std::make_shared<platform::FakeFileDialogs>();
  std::vector<std::string> marked;
  Options o = f.options();
  o.Platform.Dialogs = dialogs;
  // Records each path it is asked to mark, so the test can tell which saves reached this step.
  o.Platform.MarkFromInternet = [&](const std::string& p) {
    marked.push_back(p);
    return base::Status{};
  };
  App& a = f.make(std::move(o));
  f.h.Mount([&] { a.View(); });

  // No answer is queued in the fake dialogs yet, so both calls stop after asking for a path. A
  // blank subject falls back to "mensaje"; in the other, the slash becomes "-" while the colon and
  // the control byte become "_".
  a.sources->saveRaw(nullptr, "x\r\n", message(1, "  "));
  a.sources->saveRaw(nullptr, "x\r\n", message(1, "Factura 3/2024: a\x01"));
  f.h.Flush();
  EXPECT_EQ(dialogs->titles, (std::vector<std::string>{"Guardar mensaje", "Guardar mensaje"}));
  EXPECT_EQ(dialogs->suggested, (std::vector<std::string>{"mensaje.eml", "Factura 3-2024_ a_.eml"}));
  EXPECT_TRUE(f.toasts.empty());

  std::string path = out.file("m.eml");
  dialogs->answers = {{path}};
  a.sources->saveRaw(nullptr, "From: a\r\n\r\nhola\r\n", message(1, "x"));
  ASSERT_TRUE(f.until([&] { return !f.toasts.empty(); }));
  EXPECT_EQ(f.toasts, std::vector<std::string>{"Guardado m.eml"});
  // Binary mode keeps the CRLFs, so the comparison covers the exact bytes written.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "From: a\r\n\r\nhola\r\n");
  // One entry: the two saves that got no path marked nothing.
  EXPECT_EQ(marked, std::vector<std::string>{path});

  // A message the engine cannot give.
  a.sources->saveMessage(message(777, "x"));
  ASSERT_TRUE(f.until([&] { return f.toasts.size() == 2; }));
  // Only the prefix is fixed; the engine's own error text follows it.
  EXPECT_TRUE(f.toasts[1].starts_with("No se pudo descargar el mensaje: ")) << f.toasts[1];
  f.h.Mount([] {});  // the view goes before the application it shows
}

}  // namespace
}  // namespace ostrel::app
