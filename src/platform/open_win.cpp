// Opening through the shell, the internet mark and the attachment folders on Windows.
#ifdef _WIN32

#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <mutex>
#include <random>
#include <set>

#include "base/format.h"
#include "platform/open.h"
#include "platform/open_internal.h"
#include "platform/text_win.h"

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;

// Paths in UTF-8 both ways (u8string is char8_t in C++20).
fs::path Path(const std::string& s) { return fs::path(Wide(s)); }
std::string Text(const fs::path& p) { return Narrow(p.wstring()); }

// Guards live, which Create, the destructor and RemoveStale may touch from different threads.
std::mutex liveMu;
// Full paths of the folders this process has made and not yet destroyed. RemoveStale picks folders
// by name prefix, so without this set it would delete ones still in use.
std::set<std::string> live;


// A path whose attributes cannot be read counts as no folder. A junction or symbolic link carries
// the reparse-point flag and is refused, so the remove_all calls below start only from a real
// directory.
bool PlainFolder(const fs::path& p) {
  DWORD attrs = GetFileAttributesW(p.wstring().c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

base::Status Launch(const std::string& target) {
  // ShellExecuteW returns a number dressed as a handle: above 32 is success, anything lower an
  // error code, so 2 (file not found) ends up in the message.
  auto r = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", Wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (r <= 32) return base::Fail(base::Errorf("open %q: the system could not open it (%d)", target, static_cast<int>(r)));
  return {};
}

// Windows files have no execute permission bit, so the answer is the same for every path.
bool HasExecuteBit(const std::string&) { return false; }

base::Status MarkFromInternet(const std::string& path) {
  // The mark is an alternate data stream of the file: "a.pdf" gets "a.pdf:Zone.Identifier", and
  // its own contents stay as they are.
  std::wstring stream = Wide(path) + L":Zone.Identifier";
  HANDLE h = CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Fail(base::Errorf("mark %q as from the internet: %s", path, LastErrorText()));
  const char text[] = "[ZoneTransfer]\r\nZoneId=3\r\n";
  DWORD written = 0;
  // The size less one leaves the string's closing NUL out of the stream.
  BOOL ok = WriteFile(h, text, sizeof(text) - 1, &written, nullptr);
  CloseHandle(h);
  if (!ok || written != sizeof(text) - 1) return base::Fail(base::Errorf("mark %q as from the internet: %s", path, LastErrorText()));
  return {};
}

base::Result<std::unique_ptr<AttachmentFolder>> AttachmentFolder::Create(const std::string& parentIn) {
  std::error_code ec;
  fs::path parent = parentIn.empty() ? fs::temp_directory_path(ec) : Path(parentIn);
  // Only the temporary folder lookup can set ec; with a given parent it stays clear.
  if (ec) return base::Fail(base::Errorf("attachment folder: %s", ec.message()));
  RemoveStale(Text(parent));
  std::random_device rd;
  const char* letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = kAttachmentFolderPrefix;
    // Six draws from 36 characters give about 2.2 billion names, so a clash is rare and a new draw
    // settles it.
    for (int i = 0; i < 6; ++i) name.push_back(letters[rd() % 36]);
    fs::path dir = parent / Path(name);
    // The user's temporary folder is already private to the user.
    if (CreateDirectoryW(dir.wstring().c_str(), nullptr)) {
      std::lock_guard lock(liveMu);
      live.insert(Text(dir));
      return std::unique_ptr<AttachmentFolder>(new AttachmentFolder(Text(dir)));
    }
    // Only a taken name is worth another draw; any other failure would just repeat.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return base::Fail(base::Errorf("attachment folder in %q: %s", Text(parent), LastErrorText()));
}

AttachmentFolder::~AttachmentFolder() {
  std::error_code ec;
  if (PlainFolder(Path(path_))) fs::remove_all(Path(path_), ec);
  std::lock_guard lock(liveMu);
  // Taken off the list only after the removal, so a RemoveStale running meanwhile leaves this
  // folder alone.
  live.erase(path_);
}

base::Result<std::string> AttachmentFolder::Write(const std::string& name, std::string_view bytes) {
  std::string clean = CleanAttachmentName(name);
  for (int n = 1; n < 1000; ++n) {
    std::string file = Text(Path(path_) / Path(AttachmentCandidate(clean, n)));
    // CREATE_NEW checks and creates in one step, so an existing file is never overwritten; a taken
    // name moves on to the next candidate.
    HANDLE h = CreateFileW(Wide(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
    if (h == INVALID_HANDLE_VALUE) return base::Fail(base::Errorf("write %q: %s", file, LastErrorText()));
    DWORD written = 0;
    BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
    if (!ok || written != bytes.size()) {
      // A partly written file is removed so that nobody takes it for the whole attachment.
      DeleteFileW(Wide(file).c_str());
      return base::Fail(base::Errorf("write %q: %s", file, LastErrorText()));
    }
    // The path is handed out only once the mark is set.
    if (auto st = MarkFromInternet(file); !st) return base::Fail(st.error());
    return file;
  }
  return base::Fail(base::Errorf("write %q: too many files of that name", clean));
}

void AttachmentFolder::RemoveStale(const std::string& parent, const std::string& keep) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(Path(parent), ec)) {
    std::string name = Text(e.path().filename());
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    if (name.rfind(kAttachmentFolderPrefix, 0) != 0) continue;
    std::string full = Text(e.path());
    {
      std::lock_guard lock(liveMu);
      if (full == keep || live.count(full)) continue;
    }
    // A junction or link named like ours is never followed.
    if (!PlainFolder(e.path())) continue;
    std::error_code rm;
    // Errors are dropped, so one folder that cannot be removed does not keep the rest from being
    // tried.
    fs::remove_all(e.path(), rm);
  }
}

}  // namespace ostrel::platform

#endif
