// The attachments section: its facets and chips, the newest key winning,
// the list's reloads, the kinds of files and the demo's attachments on
// screen.
#include "app/panes/gallery_pane.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/mail_fixture_panes.h"
#include "app/reader/attachments.h"
#include "platform/dialogs.h"

namespace ostrel::app {
namespace {

using testing::Gate;
using testing::PanesFixture;

// Six of these have sizes of 1000 to 6000 bytes and one date, so neither size nor date sets them
// apart. The content type is the same generic one for each, which leaves the file name as the only
// hint of a type.
store::AttachmentInfo file(int64_t id, std::string name, int64_t account = 1) {
  store::AttachmentInfo a;
  a.MessageID = id;
  a.PartID = "2";
  a.Filename = std::move(name);
  a.ContentType = "application/octet-stream";
  a.AccountID = account;
  a.Size = 1000 * id;
  a.Date = base::Time::Now();
  a.From = {"Ana", "ana@x.example"};
  return a;
}

// Puts two counting endpoints in place of the list query and the filter query. The list is the
// fixed files above, while the filter still runs the real data::GalleryResults, so the tests check
// true filtering and can also tell how often each query ran.
struct GalleryFixture : PanesFixture {
  // By extension: two docx, two pdf, one png and one name with no extension. Only d.docx belongs
  // to account 2.
  std::vector<store::AttachmentInfo> files = {file(1, "a.pdf"), file(2, "b.pdf"), file(3, "notas"),
                                              file(4, "c.docx"), file(5, "d.docx", 2), file(6, "e.png")};
  std::atomic<int> lists{0}, filters{0};
  Gate slow;
  std::string slowQuery = "\x01";  // a filter on this text waits at the gate
  GalleryFixture() {
    a->mailQueries.galleryQuery = endpoint<data::Empty, std::vector<store::AttachmentInfo>>(
        [this](const base::Context&, const data::Empty&) {
          ++lists;
          return base::Result<std::vector<store::AttachmentInfo>>(files);
        });
    a->mailQueries.galleryResults = endpoint<data::GalleryKey, data::GalleryResult>(
        [this](const base::Context& ctx, const data::GalleryKey& k) -> base::Result<data::GalleryResult> {
          // Counted before the gate, so a filter that is still held already shows in the count.
          ++filters;
          // Wait gives false when it ends without the gate being opened, and the filter then
          // answers as cancelled.
          if (k.Query == slowQuery && !slow.Wait(ctx)) return base::Fail(base::ErrCanceled);
          return data::GalleryResults(ctx, k);
        });
  }
  AttachmentsPane& pane() { return *a->gallery; }
};

std::vector<std::string> labels(const std::vector<render::Option<int64_t>>& o) {
  std::vector<std::string> out;
  for (auto& x : o) out.push_back(x.Label);
  return out;
}

// Nothing is mounted or loaded here. Dates and sizes have no options until a result comes, but the
// account options are built from the accounts themselves and so stand there with a count of 0.
TEST(GalleryState, FacetsBeforeTheFirstResult) {
  GalleryFixture f;
  store::Account second;
  second.ID = 7;
  second.Email = "yo@trabajo.example";
  f.a->accounts.Set({f.account, second});
  EXPECT_TRUE(f.pane().dates().empty());
  EXPECT_TRUE(f.pane().sizes().empty());
  EXPECT_EQ(labels(f.pane().accounts()),
            (std::vector<std::string>{"Todas las cuentas (0)", f.account.Email + " (0)", "yo@trabajo.example (0)"}));
  EXPECT_FALSE(f.pane().loaded.Peek());
}

TEST(GalleryState, ChipsCountsAndTheBlankSearch) {
  GalleryFixture f;
  f.mount([] {});
  f.pane().load();
  ASSERT_TRUE(f.until([&] { return f.pane().loaded.Peek(); }));
  EXPECT_EQ(f.pane().shown.Peek().size(), 6u);
  // By count, then by name; "otros" last whatever its count.
  EXPECT_EQ(f.pane().types(), (std::vector<std::string>{"docx", "pdf", "png", "otros"}));
  // No file is an xlsx. A chosen extension keeps its chip even with no files, or the user could
  // not switch it off again; it still goes before "otros".
  f.pane().toggleExt("xlsx");
  EXPECT_EQ(f.pane().types(), (std::vector<std::string>{"docx", "pdf", "png", "xlsx", "otros"}));
  f.pane().toggleExt("xlsx");
  ASSERT_EQ(f.pane().dates().size(), 5u);
  EXPECT_EQ(f.pane().dates()[0].Label, "Cualquier fecha (6)");
  // The largest file has 6000 bytes, so all six fall in the first size range.
  EXPECT_EQ(f.pane().sizes()[1].Label, "Menos de 100 kB (6)");
  auto acc = f.pane().accounts();
  EXPECT_EQ(acc[0].Label, "Todas las cuentas (6)");

  EXPECT_FALSE(f.pane().filtered());
  // The sort order changes only how the list is arranged and does not count as a filter.
  f.pane().sort.Set(2);
  EXPECT_FALSE(f.pane().filtered());
  // Blank text counts as a filter for filtered(), so it can be cleared, yet it matches every file.
  f.pane().query.Set("   ");
  EXPECT_TRUE(f.pane().filtered());
  f.pane().requestFilter();
  // Six files are shown before and after, so the size alone would prove nothing; the key shows
  // that the blank query was the one asked for.
  ASSERT_TRUE(f.until([&] { return f.pane().filterKey.Query == "   " && f.pane().shown.Peek().size() == 6u; }));
  f.pane().clearFilters();
  EXPECT_FALSE(f.pane().filtered());
  // Clearing also puts the sort back to 0, although the sort alone does not make the list
  // filtered.
  EXPECT_EQ(f.pane().sort.Peek(), 0);
}

TEST(GalleryState, OnlyTheNewestKeysAnswerIsShown) {
  GalleryFixture f;
  f.slowQuery = "pdf";
  f.mount([] {});
  f.pane().load();
  ASSERT_TRUE(f.until([&] { return f.pane().loaded.Peek(); }));
  f.pane().query.Set("pdf");
  f.pane().requestFilter();
  // The pdf filter must be held at the gate before the key changes, or it could finish first and
  // the test would not see a late answer.
  ASSERT_TRUE(f.spin([&] { return f.slow.waiting.load() == 1; }));
  // The held pdf call is already in this count, so asked + 1 below can only be the docx filter.
  int asked = f.filters.load();
  // The text is emptied so that the new key does not match slowQuery and runs past the gate.
  f.pane().query.Set("");
  f.pane().toggleExt("docx");
  f.pane().requestFilter();
  ASSERT_TRUE(f.spin([&] { return f.filters.load() == asked + 1; }));
  // The older answer comes last, and is dropped.
  f.slow.Open();
  f.h.Flush();
  EXPECT_EQ(f.pane().shown.Peek().size(), 2u);
  // Both keys match two files, a.pdf and b.pdf or c.docx and d.docx, so only the name tells which
  // answer is on screen.
  EXPECT_EQ(f.pane().shown.Peek()[0].Filename, "c.docx");
}

TEST(GalleryState, ReloadingTheListMakesANewKey) {
  GalleryFixture f;
  f.mount([] {});
  f.pane().load();
  ASSERT_TRUE(f.until([&] { return f.pane().loaded.Peek(); }));
  data::GalleryKey first = f.pane().filterKey;
  int before = f.filters.load();
  f.pane().load();
  // No filter was requested here: loading the list asks for the filter again by itself.
  ASSERT_TRUE(f.until([&] { return f.filters.load() == before + 1; }));
  // The filters are the same as before, yet the key differs, so a result for the old list is not
  // taken for one of the new list.
  EXPECT_FALSE(f.pane().filterKey == first);
  EXPECT_EQ(f.lists.load(), 2);
  // The section refresh after engine events is the same reload.
  f.a->events->reloadSection(Section::Attachments);
  ASSERT_TRUE(f.until([&] { return f.lists.load() == 3; }));
}

TEST(GalleryKinds, ByExtension) {
  struct Case {
    const char* name;
    const char* colour;
  };
  // Case does not matter, and the last ending counts in copia.tar.gz. Unknown endings, overlong
  // ones, ones with brackets and names without a dot share one grey.
  std::vector<Case> cases = {
      {"informe.PDF", "#e5484d"},  {"notas.md", "#3e7bfa"},      {"cuentas.numbers", "#30a46c"},
      {"charla.key", "#f76b15"},   {"foto.HEIC", "#8e4ec6"},     {"copia.tar.gz", "#ad7f58"},
      {"voz.opus", "#d6409f"},     {"clip.webm", "#d6409f"},     {"cita.ics", "#12a594"},
      {"reenviado.eml", "#3e7bfa"}, {"mapa.geojson", "#8b8d98"}, {"datos.json", "#8b8d98"},
      {"largo.extension9", "#8b8d98"}, {"raro.p[1]", "#8b8d98"}, {"sin punto", "#8b8d98"},
  };
  for (const Case& c : cases) EXPECT_EQ(kindOf(c.name, "application/octet-stream").color, ui::Hex(c.colour)) << c.name;
  EXPECT_EQ(data::AttachmentTypeLabel(data::AttachmentExt("largo.extension9")), "Otros");
  EXPECT_EQ(data::AttachmentTypeLabel(data::AttachmentExt("raro.p[1]")), "Otros");
}

namespace fs = std::filesystem;

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  // The order of a directory listing is unspecified, hence the sort below.
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A base of its own, listed before PanesFixture: bases are built in order, so the dialogs exist by
// the time PanesFixture's constructor runs the options callback that reads them.
struct WithDialogs {
  std::shared_ptr<platform::FakeFileDialogs> dialogs = std::make_shared<platform::FakeFileDialogs>();
};

struct SavingFixture : WithDialogs, PanesFixture {
  ostrel::testing::TempDir out{"ostrel-saved"};
  // With showNotices a notice is both recorded and drawn by the main dialogs, which the test must
  // then build in its mount.
  explicit SavingFixture(bool showNotices = false)
      : PanesFixture([this, showNotices](Options& o) {
          o.Platform.Dialogs = dialogs;
          if (showNotices)
            o.ShowToast = [this](const std::string& t) {
              toasts.push_back(t);
              a->mainDialogs->showToast(t);
            };
        }) {}
  // The demo's attachments, once the engine has stored their bodies.
  void loadDemoFiles() {
    startMail();
    // Each poll loads the list again, because a list taken too early would stay short of the three
    // files.
    ASSERT_TRUE(until([&] {
      a->gallery->load();
      h.Flush();
      return a->gallery->shown.Peek().size() >= 3;
    }));
  }
};

TEST(GallerySaving, EveryShownFileIntoThePickedFolderBesideWhatIsThere) {
  SavingFixture f(true);
  f.mount([&] {
    f.a->mainDialogs->build();
    f.a->gallery->build();
  }, QSize(1100, 640));
  f.loadDemoFiles();
  { std::ofstream(f.out.file("notes.txt")) << "mío"; }
  // One answer is used per picker, and holds the chosen paths; an empty answer is a cancelled
  // picker.
  f.dialogs->answers.push_back({f.out.path().string()});
  f.h.Click("gallery-save");
  // The notice comes once every file is written; a name can exist before its bytes do.
  ASSERT_TRUE(f.until([&] { return !f.toasts.empty(); }));
  EXPECT_EQ(names(f.out.path()), (std::vector<std::string>{"Q3-roadmap.pdf", "migration-timeline.pdf", "notes (2).txt",
                                                           "notes.txt"}));
  EXPECT_EQ(readFile(f.out.path() / "notes.txt"), "mío");
  // rfind from position 0 finds the text only at the very start, so this is a "starts with" check.
  EXPECT_EQ(readFile(f.out.path() / "Q3-roadmap.pdf").rfind("%PDF-1.4", 0), 0u);
  EXPECT_EQ(f.dialogs->titles, std::vector<std::string>{"Guardar adjuntos"});
  EXPECT_EQ(f.dialogs->confirms, std::vector<std::string>{"Guardar aquí"});
  std::string notice = "Guardados 3 adjuntos en " + f.out.path().filename().string();
  EXPECT_EQ(f.toasts, std::vector<std::string>{notice});
  f.shoot("gallery");
}

TEST(GallerySaving, EmptyListCancelledPickerAndUnreadableFiles) {
  SavingFixture f;
  f.mount([&] { f.a->gallery->build(); });
  f.loadDemoFiles();
  std::string folder = f.out.path().filename().string();

  // A cancelled picker says nothing.
  f.dialogs->answers.push_back({});
  f.a->gallery->saveAll();
  f.h.Flush();
  EXPECT_TRUE(f.toasts.empty());

  // Nothing shown: the picker still opens, and nothing is saved.
  f.a->gallery->query.Set("ningún adjunto se llama así");
  f.a->gallery->requestFilter();
  ASSERT_TRUE(f.until([&] { return f.a->gallery->shown.Peek().empty(); }));
  f.dialogs->answers.push_back({f.out.path().string()});
  f.a->gallery->saveAll();
  ASSERT_TRUE(f.until([&] { return !f.toasts.empty(); }));
  EXPECT_EQ(f.toasts.back(), "Guardados 0 adjuntos en " + folder);
  EXPECT_EQ(f.dialogs->titles.size(), 2u);

  // A file whose bytes cannot be had counts among the failed.
  f.a->gallery->query.Set("");
  f.a->gallery->requestFilter();
  ASSERT_TRUE(f.until([&] { return f.a->gallery->shown.Peek().size() >= 3; }));
  store::AttachmentInfo gone = f.a->gallery->shown.Peek()[0];
  gone.PartID = "9.9";
  std::vector<store::AttachmentInfo> list = f.a->gallery->shown.Peek();
  list.push_back(gone);
  // Saving works from what is shown, so a file put straight into this signal is saved like the
  // others.
  f.a->gallery->shown.Set(list);
  f.toasts.clear();
  f.dialogs->answers.push_back({f.out.path().string()});
  f.a->gallery->saveAll();
  ASSERT_TRUE(f.until([&] { return !f.toasts.empty(); }));
  // With three real files and the broken one: "Guardados 3 adjuntos", then "1 no se pudieron
  // guardar".
  EXPECT_EQ(f.toasts.back(), "Guardados " + std::to_string(list.size() - 1) + " adjuntos en " + folder +
                                 "; 1 no se pudieron guardar");
  EXPECT_TRUE(f.logged("save attachment " + gone.Filename));
}

TEST(GallerySaving, ACandidateMadeMeanwhileIsNeverOverwritten) {
  ostrel::testing::TempDir dir("ostrel-race");
  const std::string folder = dir.path().string();
  std::atomic<bool> stop{false};
  // Another program takes the same names while the files are written.
  std::thread other([&] {
    // k runs from 1 to 40 and starts over, giving a.pdf, a (2).pdf and so on up to a (40).pdf, the
    // names a save would try.
    for (int k = 1; !stop; k = k % 40 + 1) {
      std::string name = k == 1 ? "a.pdf" : "a (" + std::to_string(k) + ").pdf";
      // O_EXCL makes the open fail on a name that exists, so this thread cannot overwrite a saved
      // file either.
      int fd = ::open((dir.path() / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd >= 0) {
        (void)!::write(fd, "otro", 4);
        ::close(fd);
      }
    }
  });
  // All 20 files want the same name, so each one has to look for a free name while the other
  // thread takes them.
  WrittenFiles w = writeFiles(
      folder, 20, [](int) { return FileToSave{"a.pdf", "nuestro", {}}; }, [](const std::string&) {});
  stop = true;
  other.join();
  EXPECT_EQ(w.Written + w.Failed, 20);
  int ours = 0;
  for (const std::string& n : names(dir.path())) {
    std::string bytes = readFile(dir.path() / n);
    // Any mix of the two texts, or an empty file, would mean that both sides wrote to one name.
    EXPECT_TRUE(bytes == "otro" || bytes == "nuestro") << n << ": " << bytes;
    ours += bytes == "nuestro";
  }
  // Each file reported as written must still be there with our bytes.
  EXPECT_EQ(ours, w.Written);
}

}  // namespace
}  // namespace ostrel::app
