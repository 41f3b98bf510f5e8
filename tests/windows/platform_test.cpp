// The Windows back-ends of the platform services and of DNS, on the system's
// own calls (Wine's registry, credential store and files here).
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/file_name.h"
#include "net/dns.h"
#include "platform/login.h"
#include "platform/open.h"
#include "platform/open_internal.h"
#include "platform/passwords.h"
#include "platform/updater.h"
#include "windows/helpers.h"

namespace ostrel::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream in(fs::path(base::Wide(path)), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Keychain, WriteReadOverwriteDelete) {
  Keychain k;
  const int64_t account = 987001;
  ASSERT_TRUE(k.Delete(account));  // nothing there: no error
  auto none = k.Get(account);
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), ErrNotFound));
  EXPECT_EQ(none.error().Text(), "account-987001: " + ErrNotFound.Text());

  std::string secret = std::string("contraseña\0con nulo", 20);
  ASSERT_TRUE(k.Set(account, secret));
  auto got = k.Get(account);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, secret);
  ASSERT_TRUE(k.Set(account, "otra"));
  EXPECT_EQ(*k.Get(account), "otra");
  EXPECT_TRUE(base::Is(k.Get(account + 1).error(), ErrNotFound));  // a neighbour is not touched

  EXPECT_FALSE(k.Set(account, std::string(kMaxSecretBytes + 1, 'x')));
  EXPECT_EQ(*k.Get(account), "otra");  // a refused secret leaves the old one
  ASSERT_TRUE(k.Set(account, std::string(kMaxSecretBytes, 'x')));
  EXPECT_EQ(k.Get(account)->size(), kMaxSecretBytes);

  ASSERT_TRUE(k.Delete(account));
  EXPECT_TRUE(base::Is(k.Get(account).error(), ErrNotFound));
}

std::optional<std::wstring> runValue() {
  wchar_t buf[1024];
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Ostrel", RRF_RT_REG_SZ,
                   nullptr, buf, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buf);
}

TEST(OpenAtLogin, RunKeySetAndCleared) {
  SystemOpenAtLogin login("C:\\Program Files\\Ostrel\\ostrel.exe");
  ASSERT_TRUE(login.Set(false));
  EXPECT_FALSE(login.IsOn());
  ASSERT_TRUE(login.Set(true));
  EXPECT_TRUE(login.IsOn());
  EXPECT_EQ(runValue(), L"\"C:\\Program Files\\Ostrel\\ostrel.exe\" --autostart");
  ASSERT_TRUE(login.Set(false));
  EXPECT_FALSE(login.IsOn());
  EXPECT_FALSE(runValue());
  EXPECT_TRUE(login.Set(false));  // clearing twice is no error

  std::vector<std::string> args = {"ostrel", "--autostart", "mailto:a@b.es"};
  EXPECT_TRUE(LaunchedAtLogin(&args));
  EXPECT_EQ(args, (std::vector<std::string>{"ostrel", "mailto:a@b.es"}));
  EXPECT_TRUE(LaunchedAtLogin());  // read once, remembered
}

// No network here: a look-up fails with an error, within its bound.
TEST(DNS, LookupFailsCleanlyWithoutNetwork) {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 30s);
  auto begin = std::chrono::steady_clock::now();
  auto r = net::LookupTXT(ctx, "default._bimi.ostrel.invalid");
  EXPECT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
  auto bad = net::LookupTXT(ctx, "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "lookup TXT : bad name");
  auto [done, stop] = base::WithCancel(base::Context::Background());
  stop();
  auto cancelled = net::LookupTXT(done, "example.org");
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(base::Is(cancelled.error(), base::ErrCanceled));
}

TEST(Open, WhatMayRunPrograms) {
  struct Case {
    const char* name;
    bool runs;
  };
  for (const Case& c : std::vector<Case>{{"a.exe", true},
                                         {"C:\\x\\FACTURA.PDF.EXE", true},
                                         {"a.exe. ", true},
                                         {"a.cmd", true},
                                         {"a.js", true},
                                         {"a.lnk", true},
                                         {"informe.pdf", false},
                                         {"a.sh", false},  // no shell opens it here
                                         {"a.desktop", false},
                                         {"sin extensión", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MayRunPrograms(c.name), c.runs);
  }
  EXPECT_FALSE(OpenURL("https://ostrel.dev"));  // no Qt here: see stand_in/QUrl
}

// Names from mail, made safe, land in the private folder and nowhere else,
// with the internet mark beside them.
TEST(AttachmentFolder, WritesInsideWithTheMark) {
  test::TempDir parent;
  auto folder = AttachmentFolder::Create(parent.path);
  ASSERT_TRUE(folder) << folder.error().Text();
  const std::string dir = (*folder)->path();
  EXPECT_EQ(fs::path(base::Wide(dir)).parent_path(), fs::path(base::Wide(parent.path)));
  EXPECT_EQ(fs::path(base::Wide(dir)).filename().string().rfind(kAttachmentFolderPrefix, 0), 0u);

  for (const char* name : {"informe.pdf", "..\\..\\fuera.exe", "../../fuera.txt", "a:b?c*\"d<e>f|.txt",
                           "C:\\Windows\\win.ini", "nombre final. . ", "ñandú €.pdf", "\\\\server\\share\\x.doc"}) {
    SCOPED_TRACE(name);
    std::string bytes = std::string("contenido de ") + name;
    auto file = (*folder)->Write(base::safeName(name), bytes);
    ASSERT_TRUE(file) << file.error().Text();
    EXPECT_TRUE(fs::equivalent(fs::path(base::Wide(*file)).parent_path(), fs::path(base::Wide(dir)))) << *file;
    EXPECT_EQ(readFile(*file), bytes);
    EXPECT_EQ(readFile(*file + ":Zone.Identifier"), "[ZoneTransfer]\r\nZoneId=3\r\n");
  }
  // The mark is a stream of the file, not a file of the folder. Wine has no
  // streams and keeps it as a file named "<name>:Zone.Identifier" beside it,
  // which still carries the text but is not the mark Windows reads.
  if (!test::UnderWine()) {
    for (const auto& e : fs::directory_iterator(fs::path(base::Wide(dir)))) {
      EXPECT_EQ(e.path().filename().wstring().find(L':'), std::wstring::npos);
    }
  }
  auto again = (*folder)->Write("informe.pdf", "segundo");
  ASSERT_TRUE(again);
  EXPECT_EQ(fs::path(base::Wide(*again)).filename(), fs::path(L"informe (2).pdf"));
  EXPECT_EQ(readFile(dir + "\\informe.pdf"), "contenido de informe.pdf");

  // Folders of earlier runs go; the live one and other names stay.
  fs::path stale = fs::path(base::Wide(parent.path)) / (std::string(kAttachmentFolderPrefix) + "viejo");
  fs::create_directories(stale / "dentro");
  fs::path other = fs::path(base::Wide(parent.path)) / "otra-carpeta";
  fs::create_directories(other);
  AttachmentFolder::RemoveStale(parent.path);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(fs::path(base::Wide(dir))));
  folder->reset();
  EXPECT_FALSE(fs::exists(fs::path(base::Wide(dir))));
}

// No updater library beside the program: nothing to offer, nothing checked,
// even with a library of that name in the working folder and on PATH.
TEST(Updater, WithoutTheLibrary) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  fs::path decoys = fs::path(self).parent_path() / L"decoy";
  ASSERT_TRUE(fs::exists(decoys / L"WinSparkle.dll"));
  auto cwd = fs::current_path();
  fs::current_path(decoys);
  test::EnvOverride path("PATH", base::Narrow(decoys.wstring()) + ";C:\\Windows\\System32");
  auto st = updater_plugin::Register("es");
  fs::current_path(cwd);
  ASSERT_TRUE(st) << st.error().Text();  // the decoy lacks the functions: loading it would fail here
  EXPECT_FALSE(updater_plugin::Enabled());
  EXPECT_FALSE(updater_plugin::AutomaticChecks());
  EXPECT_TRUE(updater_plugin::Item().label.empty());
  EXPECT_TRUE(updater_plugin::LastCheck().IsZero());
  int changes = 0;
  auto remove = updater_plugin::OnChange([&] { ++changes; });
  updater_plugin::Check();
  updater_plugin::SetAutomaticChecks(true);
  EXPECT_FALSE(updater_plugin::AutomaticChecks());
  EXPECT_EQ(changes, 0);
  remove();
  EXPECT_EQ(GetModuleHandleW(L"WinSparkle.dll"), nullptr);
}

}  // namespace
}  // namespace ostrel::platform
