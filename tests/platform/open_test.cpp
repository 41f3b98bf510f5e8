/*
 * Checks which files and links may be opened, and how attachment folders are made, filled and
 * removed. The opening tests put a recording xdg-open in front of the real one, so a launch shows
 * up as a line in a log and starts no real program. Launches finish in their own time, hence the
 * polling of that log; questions to the user are expected within the call. The folder tests work
 * on real directories under a temporary parent and look at names, modes and what survives.
 */
#include "platform/open.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "temp_dir.h"
#include "wait.h"

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::TempDir;
using ostrel::testing::WaitUntil;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends.
void WriteFile(const fs::path& p, const std::string& s) { std::ofstream(p) << s; }

// An xdg-open first on PATH that records what it was asked to open.
class RecordingOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "bin");
    fs::path script = dir_.path() / "bin" / "xdg-open";
    // Appends the first argument as one line, so several launches in a test add up in the same
    // log.
    WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + log().string() + "\"\n");
    fs::permissions(script, fs::perms::owner_all);
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The old PATH stays behind the new entry because the script still needs the system's own
    // tools, and TearDown puts it back.
    setenv("PATH", ((dir_.path() / "bin").string() + ":" + oldPath_).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }
  fs::path log() const { return dir_.path() / "opened.log"; }
  // The default mode has no execute bit, so a file is judged by its name alone unless a test
  // passes other permissions.
  std::string file(const std::string& name, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::path p = dir_.path() / name;
    WriteFile(p, "x");
    fs::permissions(p, perms);
    return p.string();
  }
  // Compares the whole log, so an additional launch fails the wait just as a missing one does.
  bool WaitOpened(const std::string& lines) {
    return WaitUntil([&] { return ReadFile(log()) == lines; });
  }

  TempDir dir_{"ostrel-open"};
  std::string oldPath_;
};

TEST_F(RecordingOpener, FilesThatMayRunProgramsAskFirst) {
  // Case is ignored, and so are dots and blanks at the end: "a.exe." asks like "a.exe". The last
  // extension decides for "x.pdf.exe", and plain "exe" has no extension at all.
  struct Case {
    std::string name;
    bool asks;
  } cases[] = {
      {"a.exe", true},      {"A.EXE", true},   {"a.exe.", true},     {"a.exe ", true},
      {"x.pdf.exe", true},  {"run.sh", true},  {"x.desktop", true},  {"tool.Ps1", true},
      {"a.pdf", false},     {"exe", false},    {"notes.txt", false},
  };
  // Types the common Windows block lists hold besides plain programs.
  for (const char* ext : {"url", "chm", "hlp", "iso", "img", "vhd", "vhdx", "msc", "msix", "appx", "appinstaller",
                          "application", "appref-ms", "settingcontent-ms", "library-ms", "search-ms", "xll", "one",
                          "cab", "inf", "sct", "wsc", "ws", "scf", "mht", "py", "pyw", "rdp", "psm1", "ps1xml",
                          "jnlp", "diagcab"}) {
    EXPECT_TRUE(MayRunPrograms(file(std::string("x.") + ext))) << ext;
    // Combines both disguises: "url" is tried as "Y.URL. ".
    EXPECT_TRUE(MayRunPrograms(file(std::string("Y.") + base::ToUpperASCII(ext) + ". "))) << ext;
  }
  for (const Case& c : cases) {
    std::string path = file(c.name);
    std::vector<std::string> asked;
    OpenFile(path, [&](const Question& q, std::function<void(bool)> answer) {
      asked.push_back(q.text);
      EXPECT_EQ(q.cancel, "Cancelar");
      EXPECT_EQ(q.confirm, "Abrir");
      answer(false);
    });
    // Checked straight after the call, so the question must be asked before OpenFile returns.
    EXPECT_EQ(asked.size(), c.asks ? 1u : 0u) << c.name;
    if (c.asks && !asked.empty()) {
      // The two invisible characters isolate the file name, so right-to-left text in it cannot
      // reorder the rest of the sentence.
      EXPECT_EQ(asked[0], "«\u2068" + c.name + "\u2069» puede ejecutar programas en tu equipo. ¿Abrirlo de todos modos?");
    }
  }
  // No extension here: the execute bits alone must make it count as a program.
  std::string runnable = file("tool", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
  EXPECT_TRUE(MayRunPrograms(runnable));
  // Only the files that did not ask were opened; every "Cancelar" launched nothing.
  ASSERT_TRUE(WaitUntil([&] {
    // Three cases do not ask: a.pdf, exe and notes.txt. Lines are counted rather than compared
    // because separate launches may be logged in any order.
    std::string got = ReadFile(log());
    return std::count(got.begin(), got.end(), '\n') == 3;
  }));
  EXPECT_EQ(ReadFile(log()).find(".exe"), std::string::npos) << ReadFile(log());
}

TEST_F(RecordingOpener, AnsweringAbrirOpensTheFile) {
  std::string path = file("setup.exe");
  // Starts as a failure, so the test cannot pass if the callback is never run.
  base::Status result = base::Fail(base::Error("not called"));
  OpenFile(path, [](const Question&, std::function<void(bool)> answer) { answer(true); },
           [&](base::Status st) { result = st; });
  EXPECT_TRUE(result);
  EXPECT_TRUE(WaitOpened(path + "\n"));
}

TEST_F(RecordingOpener, OnlyWebLinksAreOpened) {
  // The web scheme alone is not enough: "http:nohost" is refused for lack of a host.
  for (std::string bad : {"file:///etc/passwd", "javascript:alert(1)", "ms-msdt:/id PCWDiagnostic", "mailto:a@b.example",
                          "http:nohost", "not a url"}) {
    EXPECT_FALSE(OpenURL(bad)) << bad;
  }
  // The log must show the scheme in lower case, so the address is passed on normalised, not as
  // typed.
  ASSERT_TRUE(OpenURL("HTTPS://example.com/a?b=c"));
  EXPECT_TRUE(WaitOpened("https://example.com/a?b=c\n"));
}

// Uses lstat, so a link would be judged itself and not its target. The mask keeps only the nine
// permission bits.
mode_t Mode(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(AttachmentFolder, PrivateUniqueAndCleaned) {
  TempDir parent("ostrel-att");
  std::string firstPath;
  {
    auto a = AttachmentFolder::Create(parent.path().string());
    // Made while the first folder is open. The writes into the first one come later, so Create
    // must leave a folder in use alone.
    auto b = AttachmentFolder::Create(parent.path().string());
    ASSERT_TRUE(a && b);
    EXPECT_NE((*a)->path(), (*b)->path());
    EXPECT_EQ(Mode((*a)->path()), 0700u);
    EXPECT_EQ(fs::path((*a)->path()).filename().string().rfind("ostrel-attachments-", 0), 0u);

    // Directory parts are dropped, so this and the next write both want "factura.pdf" and the
    // second becomes "factura (2).pdf". The name ".." leaves nothing usable and falls back to
    // "adjunto".
    auto f1 = (*a)->Write("../../evil/factura.pdf", "one");
    auto f2 = (*a)->Write("factura.pdf", "two");
    auto f3 = (*a)->Write("..", "three");
    auto f4 = (*a)->Write("informe.pdf. ", "four");
    // The literal is split because a hex escape takes every hex digit that follows, and "b" is
    // one.
    auto f5 = (*a)->Write("a\x01" "b.txt", "five");
    for (auto* f : {&f1, &f2, &f3, &f4, &f5}) ASSERT_TRUE(*f) << f->error().Text();
    EXPECT_EQ(fs::path(*f1).parent_path(), fs::path((*a)->path()));
    EXPECT_EQ(fs::path(*f1).filename(), "factura.pdf");
    EXPECT_EQ(fs::path(*f2).filename(), "factura (2).pdf");
    EXPECT_EQ(fs::path(*f3).filename(), "adjunto");
    EXPECT_EQ(fs::path(*f4).filename(), "informe.pdf") << "trailing dots and blanks go";
    EXPECT_EQ(fs::path(*f5).filename(), "a_b.txt");
    EXPECT_EQ(Mode(*f1), 0600u);
    EXPECT_EQ(ReadFile(*f2), "two");
    // Copied out because the folders are destroyed at the end of this block, which is what deletes
    // them.
    firstPath = (*a)->path();
  }
  EXPECT_FALSE(fs::exists(firstPath)) << "removed with its files at close";
}

TEST(AttachmentFolder, NextStartEmptiesOnlyPlainFoldersOfThisUser) {
  TempDir parent("ostrel-att");
  TempDir elsewhere("ostrel-keep");
  WriteFile(elsewhere.path() / "precious.txt", "keep");
  fs::path stale = parent.path() / "ostrel-attachments-OLD123";
  fs::create_directories(stale);
  WriteFile(stale / "old.pdf", "old");
  // A link named like a folder of ours, pointing at someone's files.
  fs::create_directory_symlink(elsewhere.path(), parent.path() / "ostrel-attachments-LINK99");
  fs::path unrelated = parent.path() / "other-folder";
  fs::create_directories(unrelated);

  // Creating a folder also clears old ones. The stale directory goes, while the link with the same
  // prefix, its target and the folder without the prefix must stay.
  auto fresh = AttachmentFolder::Create(parent.path().string());
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::is_symlink(parent.path() / "ostrel-attachments-LINK99"));
  EXPECT_EQ(ReadFile(elsewhere.path() / "precious.txt"), "keep");
  EXPECT_TRUE(fs::exists(unrelated));
  EXPECT_TRUE(fs::exists((*fresh)->path()));
}

}  // namespace
}  // namespace ostrel::platform
