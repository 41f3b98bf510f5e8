// Attachments on disk: free names taken without replacing anything, the
// folder saves and their notices, single saves through the save dialog, and
// opening through the platform's private folder and guarded opening, end
// to end up to the desktop's opener.
#include "app/reader/attachments.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app_fixture.h"
#include "app/mail/mail_menus.h"
#include "app/mail_fixture_reader.h"
#include "platform/dialogs.h"

namespace ostrel::app {
namespace {

namespace fs = std::filesystem;
using testing::DesktopRecorder;
using testing::Fixture;

// Copies the bytes as they stand on disk. A file that can't be opened gives an empty string
// instead of an error, so a missing file shows up as a mismatch against the expected content.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Uses lstat, so a symbolic link would report its own mode and not that of its target. The mask
// keeps the nine permission bits. If lstat fails the expectation is recorded and the zeroed struct
// gives 0, so the caller's comparison fails as well.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Sorted because directory iteration has no fixed order. The order is by byte, so "a (2).pdf"
// comes before "a.pdf": a space (0x20) is lower than a dot (0x2E).
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The number goes before the last extension, so "v1.2.tar" becomes "v1.2 (2).tar" and "notas",
// having none, gets it at the end. A name that starts with its sole dot counts as extension
// throughout, which gives " (2).bashrc".
TEST(FreePath, NeverReplacesAnEntry) {
  ostrel::testing::TempDir dir("ostrel-free");
  struct Case {
    std::string name;
    std::vector<std::string> want;  // three takes in a row
  } cases[] = {
      {"a.pdf", {"a.pdf", "a (2).pdf", "a (3).pdf"}},
      {"notas", {"notas", "notas (2)", "notas (3)"}},
      {".bashrc", {".bashrc", " (2).bashrc", " (3).bashrc"}},
      {"v1.2.tar", {"v1.2.tar", "v1.2 (2).tar", "v1.2 (3).tar"}},
  };
  for (const Case& c : cases) {
    // The same name is asked for three times with nothing written in between. Each call has to
    // leave an entry behind, or the next one would get the same path again.
    for (const std::string& want : c.want) {
      auto p = freePath(dir.path().string(), c.name);
      ASSERT_TRUE(p) << p.error().Text();
      EXPECT_EQ(fs::path(*p).filename().string(), want);
      EXPECT_TRUE(fs::exists(*p)) << "taken by creating it";
    }
  }
  // A folder entry of that name counts as taken too.
  fs::create_directory(dir.path() / "carpeta");
  auto p = freePath(dir.path().string(), "carpeta");
  ASSERT_TRUE(p);
  EXPECT_EQ(fs::path(*p).filename().string(), "carpeta (2)");
  // A folder that does not exist is an error for the caller to handle, not a path.
  EXPECT_FALSE(freePath(dir.file("no-such-folder"), "a.pdf"));
}

// Traces five entries: the first is stored as "a.pdf"; the second loses its "..\\..\\" and becomes
// "a (2).pdf"; the third carries an error, so it is logged and counted; the fourth becomes "a
// (3).pdf"; the empty name falls back to "adjunto". That makes 4 written and 1 failed, and the
// failure in the middle doesn't stop the two after it.
TEST(WriteFiles, CleansNamesCountsFailuresAndGoesOn) {
  ostrel::testing::TempDir dir("ostrel-write");
  std::vector<FileToSave> files = {
      {"a.pdf", "uno", {}},
      {"..\\..\\a.pdf", "dos", {}},
      {"roto.txt", "", base::Error("part gone")},
      {"a.pdf", "tres", {}},
      {"", "cuatro", {}},
  };
  std::vector<std::string> logged, marked;
  WrittenFiles w = writeFiles(
      dir.path().string(), static_cast<int>(files.size()), [&](int i) { return files[static_cast<size_t>(i)]; },
      [&](const std::string& l) { logged.push_back(l); },
      [&](const std::string& p) {
        marked.push_back(fs::path(p).filename().string());
        return base::Status{};
      });
  EXPECT_EQ(w.Written, 4);
  EXPECT_EQ(w.Failed, 1);
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"a (2).pdf", "a (3).pdf", "a.pdf", "adjunto"}));
  EXPECT_EQ(readFile(dir.path() / "a (3).pdf"), "tres");
  // Checks just that the owner can read and write. Group and other bits are left out of the
  // comparison, so the test doesn't depend on them.
  EXPECT_EQ(modeOf(dir.path() / "a.pdf") & 0600, 0600u);
  EXPECT_EQ(logged, std::vector<std::string>{"save attachment roto.txt: part gone"});
  // The marks come in the order of writing, unlike the sorted listing above, and the entry that
  // failed has none.
  EXPECT_EQ(marked, (std::vector<std::string>{"a.pdf", "a (2).pdf", "a (3).pdf", "adjunto"}));

  // The notice names the last component of the folder, with or without a trailing slash, and the
  // clause about failures appears when that count isn't zero.
  EXPECT_EQ(savedNotice({1, 0}, "/home/ana/Descargas"), "Guardados 1 adjuntos en Descargas");
  EXPECT_EQ(savedNotice({2, 3}, "/home/ana/Descargas/"), "Guardados 2 adjuntos en Descargas; 3 no se pudieron guardar");
}

TEST(PartOf, StoredAttachmentAsAPart) {
  mime::Part p = partOf("informe.pdf", "application/pdf", "%PDF-1.4");
  EXPECT_EQ(p.Filename, "informe.pdf");
  EXPECT_EQ(p.ContentType, "application/pdf");
  // The size is taken from the data: "%PDF-1.4" is 8 bytes.
  EXPECT_EQ(p.Size, 8);
  EXPECT_EQ(p.Data, "%PDF-1.4");
  EXPECT_TRUE(p.PartID.empty());
  EXPECT_TRUE(p.ContentID.empty());
  EXPECT_FALSE(p.Inline);
}

// An application with recorded dialogs and zone marks, its view mounted in
// the harness so that its questions can be answered.
struct Files : ::testing::Test {
  Fixture f;
  ostrel::testing::TempDir parent{"ostrel-opened"};
  ostrel::testing::TempDir out{"ostrel-saved"};
  // Shared with the application's options, so a test can queue answers and read the recorded
  // titles while the application uses the same object. With no answer queued a dialog counts as
  // cancelled.
  std::shared_ptr<platform::FakeFileDialogs> dialogs = std::make_shared<platform::FakeFileDialogs>();
  std::vector<std::string> marked;
  // Does not own the application: the fixture does, and the pointer is no longer valid once f.app
  // is reset.
  App* app = nullptr;

  // The platform hooks have to be replaced before make, because the options are moved into the
  // application there. The view is mounted last, as it draws through the app pointer set just
  // before.
  void SetUp() override {
    Options o = f.options();
    o.Platform.Dialogs = dialogs;
    o.Platform.AttachmentParent = parent.path().string();
    o.Platform.MarkFromInternet = [this](const std::string& p) {
      marked.push_back(p);
      return base::Status{};
    };
    app = &f.make(std::move(o));
    f.h.Mount([this] { app->View(); }, QSize(900, 600));
  }
  // The view goes before the application it shows.
  void TearDown() override { f.h.Mount([] {}); }

  static mime::Part part(std::string name, std::string data) {
    mime::Part p;
    p.PartID = "2";
    p.Filename = std::move(name);
    p.Data = std::move(data);
    // Measured on p.Data, because data has already been moved from at this point.
    p.Size = static_cast<int64_t>(p.Data.size());
    return p;
  }
  // The private folder made below parent.
  fs::path folder() {
    // Returns the first entry found, which is enough while the application makes a single folder
    // there. An empty path means none was made, so the caller asserts on that before using it.
    for (const auto& e : fs::directory_iterator(parent.path())) return e.path();
    return {};
  }
};

// The folder parts of the name are dropped and the colon becomes an underscore, so
// "..\\..\\informe:final.pdf" is written as "informe_final.pdf". The second attachment cleans to
// the same name and therefore gets " (2)".
TEST_F(Files, OpeningWritesToThePrivateFolderAndOpensEachTime) {
  DesktopRecorder desktop;
  app->attachments->openAttachment(part("..\\..\\informe:final.pdf", "%PDF"));
  // Waiting for the first open before asking for the second fixes which file gets the plain name;
  // two requests at once may be written in either order.
  ASSERT_TRUE(f.until([&] { return desktop.opened().size() == 1; }));
  app->attachments->openAttachment(part("informe:final.pdf", "%PDF-2"));
  ASSERT_TRUE(f.until([&] { return desktop.opened().size() == 2; }));

  fs::path dir = folder();
  ASSERT_FALSE(dir.empty());
  // The folder is open to its owner alone, and the file checked below has mode 0600 to match.
  EXPECT_EQ(modeOf(dir), 0700u);
  // The second open never overwrites a file a program may still hold.
  EXPECT_EQ(names(dir), (std::vector<std::string>{"informe_final (2).pdf", "informe_final.pdf"}));
  EXPECT_EQ(modeOf(dir / "informe_final.pdf"), 0600u);
  EXPECT_EQ(readFile(dir / "informe_final (2).pdf"), "%PDF-2");
  EXPECT_EQ(desktop.opened(), (std::vector<std::string>{(dir / "informe_final.pdf").string(),
                                                        (dir / "informe_final (2).pdf").string()}));
  EXPECT_TRUE(f.toasts.empty());

  // The folder and its files go with the application.
  f.h.Mount([] {});
  // The view is unmounted first because it draws from the application. After the reset, app must
  // not be used; TearDown just mounts an empty view again, which doesn't touch it.
  f.app->Close();
  f.app.reset();
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(Files, ProgramsAskFirstAndCancelOpensNothing) {
  DesktopRecorder desktop;
  for (std::string name : {"setup.exe", "tool.js"}) {
    app->attachments->openAttachment(part(name, "MZ"));
    ASSERT_TRUE(f.until([&] { return f.h.Exists("question/Cancelar"); })) << name;
    EXPECT_EQ(f.h.Text("question/title"), "Abrir adjunto");
    // The name sits between U+2068 and U+2069, the Unicode marks that isolate its text direction,
    // so right-to-left characters in a file name can't reorder the words of the warning around it.
    EXPECT_EQ(f.h.Text("question/message"),
              "«\u2068" + name + "\u2069» puede ejecutar programas en tu equipo. ¿Abrirlo de todos modos?");
    f.h.Click("question/Cancelar");
    f.h.Flush();
    EXPECT_FALSE(f.h.Exists("question/Cancelar"));
  }
  EXPECT_TRUE(desktop.opened().empty());
  EXPECT_TRUE(f.toasts.empty()) << "a refusal is no failure";

  // Two questions at once wait in turn (the files are written in either
  // order); "Abrir" opens.
  app->attachments->openAttachment(part("a.exe", "MZ"));
  app->attachments->openAttachment(part("b.exe", "MZ"));
  ASSERT_TRUE(f.until([&] { return f.h.Exists("question/Abrir"); }));
  // Which file is asked about first isn't fixed, so the test reads it from the message and derives
  // the other from it.
  std::string first = f.h.Text("question/message").find("a.exe") != std::string::npos ? "a.exe" : "b.exe";
  std::string second = first == "a.exe" ? "b.exe" : "a.exe";
  f.h.Click("question/Abrir");
  // Waits for the second name to appear and not for a button, since the first question has the
  // same buttons and such a check could pass too early.
  ASSERT_TRUE(f.until([&] { return f.h.Text("question/message").find(second) != std::string::npos; }));
  f.h.Click("question/Cancelar");
  ASSERT_TRUE(f.until([&] { return desktop.opened().size() == 1; }));
  EXPECT_EQ(fs::path(desktop.opened()[0]).filename(), first);
}

// No message with this ID is put in the store by the test, so loading the part fails. Just the
// prefix of the notice is compared; the reason after it may vary.
TEST_F(Files, OpeningAStoredAttachmentThatIsGoneShowsWhy) {
  store::AttachmentInfo a;
  a.MessageID = 4242;
  a.PartID = "2";
  a.Filename = "x.pdf";
  a.ContentType = "application/pdf";
  app->mailMenus->openStoredAttachment(a);
  ASSERT_TRUE(f.until([&] { return !f.toasts.empty(); }));
  EXPECT_TRUE(f.toasts[0].starts_with("Abrir adjunto: ")) << f.toasts[0];
}

TEST_F(Files, SavingOneAttachment) {
  // Cancelled: nothing written, nothing said.
  app->attachments->saveAttachment(part("C:\\tmp\\fac:tura.pdf", "uno"));
  f.h.Flush();
  EXPECT_EQ(dialogs->titles, std::vector<std::string>{"Guardar adjunto"});
  // The drive and folders are stripped and the colon replaced: "C:\\tmp\\fac:tura.pdf" is
  // suggested as "fac_tura.pdf".
  EXPECT_EQ(dialogs->suggested, std::vector<std::string>{"fac_tura.pdf"});
  EXPECT_TRUE(f.toasts.empty());

  std::string path = out.file("elegido.pdf");
  // A file already at the chosen path is replaced, whereas a folder save picks a free name. The
  // temporary stream closes at the end of this statement, so the old content is on disk before the
  // save begins.
  std::ofstream(path) << "old content, replaced";
  dialogs->answers = {{path}};
  app->attachments->saveAttachment(part("fac:tura.pdf", "uno"));
  ASSERT_TRUE(f.until([&] { return !f.toasts.empty(); }));
  EXPECT_EQ(f.toasts, std::vector<std::string>{"Guardado elegido.pdf"});
  EXPECT_EQ(readFile(path), "uno");
  EXPECT_EQ(marked, std::vector<std::string>{path});

  // The folders in this path don't exist, so the write fails and the notice gives the reason. It
  // is the second notice, as the one for the earlier save is still in the list.
  dialogs->answers = {{out.file("no/such/folder/a.pdf")}};
  app->attachments->saveAttachment(part("a.pdf", "dos"));
  ASSERT_TRUE(f.until([&] { return f.toasts.size() == 2; }));
  EXPECT_TRUE(f.toasts[1].starts_with("No se pudo guardar: ")) << f.toasts[1];
}

TEST_F(Files, SavingAllIntoAFolder) {
  std::vector<mime::Part> parts = {part("a.pdf", "1"), part("a.pdf", "2"), part("b/../c.txt", "3")};
  // Captures the parts by copy, so the getter stays usable however late the save calls it.
  FileGetter get = [parts](int i) {
    const mime::Part& p = parts[static_cast<size_t>(i)];
    return FileToSave{p.Filename, p.Data, {}};
  };
  app->attachments->saveFilesToFolder(3, get);  // cancelled
  f.h.Flush();
  EXPECT_EQ(dialogs->titles, std::vector<std::string>{"Guardar adjuntos"});
  EXPECT_EQ(dialogs->confirms, std::vector<std::string>{"Guardar aquí"});
  EXPECT_TRUE(f.toasts.empty());

  fs::create_directory(out.path() / "Descargas");
  // With "a.pdf" taken beforehand, the two incoming files of that name become "a (2).pdf" and "a
  // (3).pdf", so the latter holds "2". "b/../c.txt" is cut to "c.txt" and lands directly in the
  // folder.
  std::ofstream(out.path() / "Descargas" / "a.pdf") << "kept";
  dialogs->answers = {{(out.path() / "Descargas").string()}};
  app->attachments->saveFilesToFolder(3, get);
  ASSERT_TRUE(f.until([&] { return !f.toasts.empty(); }));
  EXPECT_EQ(f.toasts, std::vector<std::string>{"Guardados 3 adjuntos en Descargas"});
  fs::path d = out.path() / "Descargas";
  EXPECT_EQ(names(d), (std::vector<std::string>{"a (2).pdf", "a (3).pdf", "a.pdf", "c.txt"}));
  EXPECT_EQ(readFile(d / "a.pdf"), "kept");
  EXPECT_EQ(readFile(d / "a (3).pdf"), "2");
  // Three marks for the three files written; the one that was there before gets none.
  EXPECT_EQ(marked.size(), 3u);
}

}  // namespace
}  // namespace ostrel::app
