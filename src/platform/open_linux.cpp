// Opening through xdg-open, and the attachment folders' files on POSIX.
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "base/format.h"
#include "platform/open.h"
#include "platform/open_internal.h"
#include "platform/paths.h"

namespace ostrel::platform {

// Hands a target to the desktop's opener and keeps opened attachments in a private folder per run.
// Creating a folder first clears leftovers of earlier runs, then registers the new path in a
// process-wide set, so that a later cleanup passes over folders still in use. Files are only ever
// created, not overwritten, and the folder goes with its object. Deleting works on open folder
// handles instead of paths, so a link swapped in meanwhile is not followed.
base::Status Launch(const std::string& target) {
  // Passed as one argument, never through a shell.
  if (!QProcess::startDetached("xdg-open", {QString::fromStdString(target)})) {
    return base::Fail(base::Errorf("open %q: xdg-open could not be started", target));
  }
  return {};
}

// Folders carry execute bits too, hence the regular-file test. Mode 0755 gives true, 0644 false,
// and a path that cannot be read false. Links are followed, so the target's mode counts.
bool HasExecuteBit(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

base::Status MarkFromInternet(const std::string&) { return {}; }

namespace {

// Folders this process made and still uses: never stale.
std::mutex liveMu;
// Guarded by liveMu. Entries are full paths spelled as parent, slash, name, the same spelling
// RemoveStale builds for its lookup.
std::set<std::string> live;

std::string DefaultParent() {
  std::string dir = RuntimeDir();
  if (!dir.empty()) return dir;
  // The error_code form reports a missing temporary folder without throwing.
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : tmp.string();
}

// Empties the folder open as fd without following links, then closes it.
void EmptyFolder(int fd) {
  // On success the stream owns fd and closedir closes it; on failure fd is still ours to close.
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return;
  }
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // A plain unlink of a folder fails with EISDIR on Linux; the second call removes it only if it
    // is empty.
    if (unlinkat(dirfd(d), e->d_name, 0) != 0 && errno == EISDIR) unlinkat(dirfd(d), e->d_name, AT_REMOVEDIR);
  }
  closedir(d);
}


}  // namespace

base::Result<std::unique_ptr<AttachmentFolder>> AttachmentFolder::Create(const std::string& parentIn) {
  std::string parent = parentIn.empty() ? DefaultParent() : parentIn;
  RemoveStale(parent);
  // mkdtemp overwrites the six X in place, so tmpl holds the real path afterwards.
  std::string tmpl = parent + "/" + kAttachmentFolderPrefix + "XXXXXX";
  // mkdtemp makes the folder 0700 with a name nobody could guess in advance.
  if (!mkdtemp(tmpl.data())) {
    return base::Fail(base::Errorf("attachment folder in %q: %s", parent, std::strerror(errno)));
  }
  std::lock_guard lock(liveMu);
  live.insert(tmpl);
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<AttachmentFolder>(new AttachmentFolder(tmpl));
}

// The files go first because rmdir takes only an empty folder. The path leaves the live set last,
// so a cleanup on another thread skips it until then.
AttachmentFolder::~AttachmentFolder() {
  int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) EmptyFolder(fd);
  rmdir(path_.c_str());
  std::lock_guard lock(liveMu);
  live.erase(path_);
}

base::Result<std::string> AttachmentFolder::Write(const std::string& name, std::string_view bytes) {
  std::string clean = CleanAttachmentName(name);
  for (int n = 1; n < 1000; ++n) {
    std::string file = path_ + "/" + AttachmentCandidate(clean, n);
    // O_EXCL makes the check and the creation one step. If "a.pdf" exists, the next round tries "a
    // (2).pdf", up to number 999.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return base::Fail(base::Errorf("write %q: %s", file, std::strerror(errno)));
    const char* p = bytes.data();
    size_t left = bytes.size();
    // write may take only part: of 10 bytes it may store 4, and the loop goes on with the
    // remaining 6. Empty input leaves an empty file.
    while (left > 0) {
      ssize_t w = ::write(fd, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        // Saved because close and unlink can change errno before the message is built.
        int err = errno;
        close(fd);
        unlink(file.c_str());
        return base::Fail(base::Errorf("write %q: %s", file, std::strerror(err)));
      }
      p += w;
      left -= static_cast<size_t>(w);
    }
    // Some file systems report a failed write only on close.
    if (close(fd) != 0) return base::Fail(base::Errorf("write %q: %s", file, std::strerror(errno)));
    if (auto st = MarkFromInternet(file); !st) return base::Fail(st.error());
    return file;
  }
  return base::Fail(base::Errorf("write %q: too many files of that name", clean));
}

// Cleaning is best effort: an unreadable parent or a folder that fails a check is skipped without
// an error.
void AttachmentFolder::RemoveStale(const std::string& parent, const std::string& keep) {
  DIR* d = opendir(parent.c_str());
  if (!d) return;
  std::string prefix = kAttachmentFolderPrefix;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string full = parent + "/" + name;
    {
      std::lock_guard lock(liveMu);
      if (full == keep || live.count(full)) continue;
    }
    struct stat st {};
    if (lstat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) continue;
    // Opened without following links, and checked again on the open folder.
    int fd = openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat again {};
    // The same inode shows that the folder opened is the one lstat examined, not one put in its
    // place between the two calls.
    if (fstat(fd, &again) != 0 || again.st_ino != st.st_ino || again.st_uid != getuid()) {
      close(fd);
      continue;
    }
    EmptyFolder(fd);
    unlinkat(dirfd(d), name.c_str(), AT_REMOVEDIR);
  }
  closedir(d);
}

}  // namespace ostrel::platform

#endif
