/*
 * Writes attachments to disk, either into a private folder to be opened or to a place the user
 * picks. Bulk saves first claim an unused name with an empty file and then fill it, while a single
 * save overwrites the path the dialog returned. Saved files are marked after their bytes are
 * written, when a mark function is set. Work handed to Services reports back through Core's
 * update, and failures become a log line, a notice or a returned status.
 */
#include "app/reader/attachments.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/common/error_words.h"
#include "app/common/services.h"
#include "app/reader/questions.h"
#include "base/file_name.h"
#include "base/format.h"
#include "platform/open.h"

namespace ostrel::app {

namespace {

namespace fs = std::filesystem;

// Going through u8string makes the path read the bytes as UTF-8 on every platform; a plain
// std::string would be read in the Windows code page.
fs::path pathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string utf8Of(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

std::string baseName(const std::string& path) { return utf8Of(pathOf(path).filename()); }

// Opens path for writing; with exclusive, only when nothing is there yet.
int openForWrite(const std::string& path, bool exclusive) {
  // O_EXCL makes the existence test and the creation one step, so two writers cannot both claim a
  // name. Without it an existing file is emptied.
  int flags = O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC);
#ifdef _WIN32
  // O_BINARY stops Windows from turning each newline byte into two.
  return _wopen(pathOf(path).c_str(), flags | O_BINARY, _S_IREAD | _S_IWRITE);
#else
  return ::open(path.c_str(), flags | O_CLOEXEC, 0644);
#endif
}

// Takes over fd and closes it on success and on failure, so callers must not close it again.
base::Status writeAll(int fd, const std::string& path, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
#ifdef _WIN32
    // _write takes an unsigned count and returns an int, so larger data goes out in pieces of at
    // most 1 GiB.
    int w = _write(fd, p, static_cast<unsigned>(std::min<size_t>(left, 1u << 30)));
#else
    ssize_t w = ::write(fd, p, left);
#endif
    // A signal interrupted the call before anything was written; the same bytes are tried again.
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      // Saved first because close may change errno.
      int err = errno;
#ifdef _WIN32
      _close(fd);
#else
      ::close(fd);
#endif
      return base::Fail(base::Errorf("write %q: %s", path, std::strerror(err)));
    }
    // A write may accept fewer bytes than asked; the loop goes on with the rest.
    p += w;
    left -= static_cast<size_t>(w);
  }
#ifdef _WIN32
  int closed = _close(fd);
#else
  int closed = ::close(fd);
#endif
  // Some file systems report a failed write only at close, so success is not known before this.
  if (closed != 0) return base::Fail(base::Errorf("write %q: %s", path, std::strerror(errno)));
  return {};
}

void notice(const std::shared_ptr<Core>& c, std::string text) {
  // toast is tested when the update runs, not when it is queued.
  c->update([c, text = std::move(text)] {
    if (c->toast) c->toast(text);
  });
}

}  // namespace

// Returns a path whose empty file already exists, which holds the name until writeFile fills it.
// With "informe.pdf" taken, the next try is "informe (2).pdf".
base::Result<std::string> freePath(const std::string& folder, const std::string& name) {
  size_t dot = name.rfind('.');
  // A dot followed by a separator belongs to a folder name, not to an extension.
  bool hasExt = dot != std::string::npos && name.find_first_of("/\\", dot) == std::string::npos;
  std::string stem = hasExt ? name.substr(0, dot) : name;
  std::string ext = hasExt ? name.substr(dot) : std::string();
  for (int n = 1; n <= 10000; ++n) {
    std::string candidate = n == 1 ? name : base::Sprintf("%s (%d)%s", stem, n, ext);
    std::string path = utf8Of(pathOf(folder) / pathOf(candidate));
    int fd = openForWrite(path, true);
    // Only a taken name leads to the next number; another error, such as a missing folder, would
    // fail for each candidate.
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return base::Fail(base::Errorf("create %q: %s", path, std::strerror(errno)));
#ifdef _WIN32
    _close(fd);
#else
    ::close(fd);
#endif
    return path;
  }
  return base::Fail(base::Errorf("no free name for %q in %q", name, folder));
}

base::Status writeFile(const std::string& path, std::string_view bytes) {
  int fd = openForWrite(path, false);
  if (fd < 0) return base::Fail(base::Errorf("write %q: %s", path, std::strerror(errno)));
  return writeAll(fd, path, bytes);
}

// Files are fetched and written one by one, and a failure is logged and counted without stopping
// the rest. A file counts as written only when its mark succeeded too.
WrittenFiles writeFiles(const std::string& folder, int count, const FileGetter& get,
                        const std::function<void(const std::string&)>& log, const MarkFunc& mark) {
  WrittenFiles w;
  for (int i = 0; i < count; ++i) {
    FileToSave f = get(i);
    base::Status st;
    if (f.Err) {
      st = base::Fail(*f.Err);
    } else if (auto path = freePath(folder, base::safeName(f.Name)); !path) {
      st = base::Fail(path.error());
    } else if (st = writeFile(*path, f.Bytes); st && mark) {
      st = mark(*path);
    }
    if (st) {
      ++w.Written;
      continue;
    }
    ++w.Failed;
    if (log) log(base::Sprintf("save attachment %s: %s", f.Name, st.error().Text()));
  }
  return w;
}

std::string savedNotice(const WrittenFiles& w, const std::string& folder) {
  fs::path p = pathOf(folder);
  std::string last = utf8Of(p.filename());
  // A trailing separator leaves filename() empty: for "/home/docs/" the parent path is
  // "/home/docs", which gives "docs".
  if (last.empty()) last = utf8Of(p.parent_path().filename());
  std::string text = base::Sprintf("Guardados %d adjuntos en %s", w.Written, last);
  if (w.Failed > 0) text += base::Sprintf("; %d no se pudieron guardar", w.Failed);
  return text;
}

// ---- The private folder ----

OpenedFiles::~OpenedFiles() = default;

base::Result<std::string> OpenedFiles::Write(const std::string& name, std::string_view bytes) {
  std::lock_guard l(mu_);
  // The folder is made on the first write; if that fails, folder_ stays empty and the next write
  // tries again. The lock keeps two first writes from making two folders.
  if (!folder_) {
    auto f = platform::AttachmentFolder::Create(parent_);
    if (!f) return base::Fail(f.error());
    folder_ = std::move(*f);
  }
  return folder_->Write(name, bytes);
}

std::string OpenedFiles::Folder() {
  std::lock_guard l(mu_);
  // Empty until a write has created the folder.
  return folder_ ? folder_->path() : std::string();
}

// ---- Opening and saving ----

Attachments::Attachments(Services& s, Questions& questions) : s_(s), questions_(questions) {}

std::function<base::Status(const mime::Part&)> Attachments::partOpener() {
  if (!opened_) opened_ = std::make_shared<OpenedFiles>(s_.opts.Platform.AttachmentParent);
  // The returned function shares ownership of the folder object, and later openers reuse the same
  // one.
  std::shared_ptr<OpenedFiles> files = opened_;
  std::shared_ptr<Core> c = s_.core();
  Attachments* self = this;
  return [files, c, self](const mime::Part& part) -> base::Status {
    auto path = files->Write(base::safeName(part.Filename), part.Data);
    if (!path) return base::Fail(path.error());
    // The returned status covers only the writing; openFile reports a failed opening itself.
    c->update([self, path = *path] { self->openFile(path, "Abrir adjunto"); });
    return {};
  };
}

void Attachments::openAttachment(mime::Part part) {
  s_.run("Abrir adjunto", [open = partOpener(), part = std::move(part)] { return open(part); });
}

void Attachments::openFile(const std::string& path, const std::string& label) {
  // Shared by the question and the completion callback, so a refusal by the user is not reported
  // as an error.
  auto refused = std::make_shared<bool>(false);
  platform::Asker asker = [this, refused](const platform::Question& q, std::function<void(bool)> answer) {
    Prompt p;
    p.Title = "Abrir adjunto";
    p.Message = q.text;
    // The order matters: Answer treats index 1 as consent and any other value as refusal.
    p.Buttons = {q.cancel, q.confirm};
    p.RiskyLast = true;
    p.Answer = [refused, answer = std::move(answer)](int chosen) {
      *refused = chosen != 1;
      answer(chosen == 1);
    };
    questions_.ask(std::move(p));
  };
  std::shared_ptr<Core> c = s_.core();
  platform::OpenFile(path, asker, [c, refused, label](base::Status st) {
    if (st || *refused) return;
    c->log->Printf("%s: %s", label, st.error().Text());
    notice(c, label + ": " + forPerson(st.error().Text()));
  });
}

void Attachments::saveAttachment(mime::Part part) {
  if (!s_.opts.Platform.Dialogs) return;
  std::string suggested = base::safeName(part.Filename);
  QWidget* parent = s_.win ? s_.win->Widget() : nullptr;
  std::shared_ptr<Core> c = s_.core();
  Services* self = &s_;
  s_.opts.Platform.Dialogs->SaveFile(parent, "Guardar adjunto", suggested,
                                  [self, c, part = std::move(part)](std::string path) mutable {
                                    // An empty path ends the save with no notice.
                                    if (path.empty()) return;
                                    MarkFunc mark = self->opts.Platform.MarkFromInternet;
                                    self->go([c, mark, path, bytes = std::move(part.Data)] {
                                      base::Status st = writeFile(path, bytes);
                                      if (st && mark) st = mark(path);
                                      notice(c, st ? "Guardado " + baseName(path)
                                                   : "No se pudo guardar: " + st.error().Text());
                                    });
                                  });
}

void Attachments::saveFilesToFolder(int count, FileGetter get) {
  if (!s_.opts.Platform.Dialogs) return;
  QWidget* parent = s_.win ? s_.win->Widget() : nullptr;
  std::shared_ptr<Core> c = s_.core();
  Services* self = &s_;
  s_.opts.Platform.Dialogs->ChooseFolder(parent, "Guardar adjuntos", "Guardar aquí",
                                      [self, c, count, get = std::move(get)](std::string folder) {
                                        if (folder.empty()) return;
                                        MarkFunc mark = self->opts.Platform.MarkFromInternet;
                                        // get is called inside this work, not in the dialog's
                                        // callback, so it must stay usable after that callback
                                        // returns.
                                        self->go([c, mark, count, get, folder] {
                                          WrittenFiles w = writeFiles(
                                              folder, count, get, [c](const std::string& line) { c->log->Print(line); },
                                              mark);
                                          notice(c, savedNotice(w, folder));
                                        });
                                      });
}

}  // namespace ostrel::app
