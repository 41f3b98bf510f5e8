// Opening links in the browser and files with their default program, and the
// private folder opened attachments are written to.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrel::platform {

// A yes-or-no question the application shows (the toolkit's alert); the
// cancel button is the default.
struct Question {
  std::string text;
  std::string cancel = "Cancelar";
  std::string confirm = "Abrir";
};
using Asker = std::function<void(const Question& q, std::function<void(bool confirmed)> answer)>;

// Opens an http or https address in the system browser; any other scheme is
// refused, so no link from mail reaches another handler of the system.
base::Status OpenURL(const std::string& url);

// True for a file that can run programs when opened: a type by name from the
// table in open.cpp (programs, installers, scripts, shortcuts, help files,
// disk images; any case, trailing dots and blanks ignored) or, here, a file
// with an execute bit or a ".desktop" or ".sh" name.
bool MayRunPrograms(const std::string& path);

// Opens a file with its default program, on the UI thread. A file that may
// run programs is first put to the user through ask; done gets the outcome
// (an error when refused, not opened or not started).
void OpenFile(const std::string& path, const Asker& ask, std::function<void(base::Status)> done = {});

// Marks a saved file as coming from the internet (a no-op here).
base::Status MarkFromInternet(const std::string& path);

// A folder only this user can read, made fresh per run, where opened
// attachments are written (files 0600); removed with its files when destroyed.
class AttachmentFolder {
 public:
  // parent empty: the runtime folder, else the temporary folder. Old folders
  // of earlier runs there are emptied first.
  static base::Result<std::unique_ptr<AttachmentFolder>> Create(const std::string& parent = {});
  ~AttachmentFolder();
  AttachmentFolder(const AttachmentFolder&) = delete;
  AttachmentFolder& operator=(const AttachmentFolder&) = delete;

  const std::string& path() const { return path_; }
  // Writes bytes under a cleaned form of name (never replacing a file) and
  // returns the file's path.
  base::Result<std::string> Write(const std::string& name, std::string_view bytes);

  // Empties and removes the folders of earlier runs below parent, only those
  // that are plain folders of this user (never a link named like one).
  static void RemoveStale(const std::string& parent, const std::string& keep = {});

 private:
  explicit AttachmentFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

inline constexpr const char* kAttachmentFolderPrefix = "ostrel-attachments-";

}  // namespace ostrel::platform
