// Attachments of mail on disk: opened through the platform's private folder
// and its guarded opening, saved one by one through the save dialog or all
// into a folder the user picks, never replacing a file there. Owns the
// private folder opened attachments go to.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mime/parse.h"
#include "platform/open.h"

namespace ostrel::app {

class Questions;
class Services;

// One file to save: its name as the mail gives it, its bytes, or why they
// could not be read.
struct FileToSave {
  std::string Name;
  std::string Bytes;
  std::optional<base::Error> Err;
};
using FileGetter = std::function<FileToSave(int index)>;

struct WrittenFiles {
  int Written = 0;
  int Failed = 0;
};

// Marks a written file as coming from the internet (the Windows zone mark).
using MarkFunc = std::function<base::Status(const std::string& path)>;

// Creates an empty file for name in folder without replacing any entry:
// name itself, else "stem (2).ext", "stem (3).ext"… (the extension is the
// name from its last dot, unless a separator follows it). Exclusive
// creation, so two saves at once never take one path. Fails on the first
// error other than an existing entry, and after 10,000 tries.
base::Result<std::string> freePath(const std::string& folder, const std::string& name);

// Writes bytes to path, creating or replacing the file (0644 here).
base::Status writeFile(const std::string& path, std::string_view bytes);

// For each index in order: the getter's file written under freePath of its
// safeName and marked; a getter error or a failed write is logged
// ("save attachment %s: %v") and counted, and the others go on.
WrittenFiles writeFiles(const std::string& folder, int count, const FileGetter& get,
                        const std::function<void(const std::string&)>& log, const MarkFunc& mark = {});

// "Guardados %d adjuntos en %s" with the folder's last element, and
// "; %d no se pudieron guardar" when some failed.
std::string savedNotice(const WrittenFiles& w, const std::string& folder);

// The private folder opened attachments go to, made on first use; shared
// with the background work that writes there, so it outlives the
// application while such work runs.
class OpenedFiles {
 public:
  explicit OpenedFiles(std::string parent) : parent_(std::move(parent)) {}
  ~OpenedFiles();
  // Writes bytes under a fresh name in the folder (never replacing a file
  // a program may hold open) and returns its path. Any thread.
  base::Result<std::string> Write(const std::string& name, std::string_view bytes);
  // The folder's path; empty until the first write.
  std::string Folder();

 private:
  std::mutex mu_;
  std::string parent_;
  std::unique_ptr<platform::AttachmentFolder> folder_;
};

// Opening and saving attachments. UI thread.
class Attachments {
 public:
  // Opening a file that may run programs asks through questions first.
  Attachments(Services& s, Questions& questions);
  Attachments(const Attachments&) = delete;
  Attachments& operator=(const Attachments&) = delete;

  // "Abrir adjunto" in the background: the part written to the private
  // folder under its safeName, then opened through the guarded opening.
  void openAttachment(mime::Part part);
  // The work of opening a part, for background runs: writes it, then opens
  // it on the UI thread. Made on the UI thread; the result may run anywhere.
  std::function<base::Status(const mime::Part&)> partOpener();
  // The save dialog "Guardar adjunto" with its safeName, then the bytes
  // written on a thread and the notice of how it went; a cancel says nothing.
  void saveAttachment(mime::Part part);
  // The folder picker "Guardar adjuntos", then writeFiles on a thread and
  // the notice; a cancel says nothing.
  void saveFilesToFolder(int count, FileGetter get);
  // Opens a written file, asking first when it may run programs; a failure
  // is shown as label's notice, a refusal says nothing.
  void openFile(const std::string& path, const std::string& label);

 private:
  Services& s_;
  Questions& questions_;
  std::shared_ptr<OpenedFiles> opened_;
};

}  // namespace ostrel::app
