// Attachments of mail on disk: opened through the platform's private folder
// and its guarded opening, saved one by one through the save dialog or all
// into a folder the user picks, never replacing a file there; and the
// questions the application puts to the user on its main window.
#pragma once

#include <deque>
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
#include "ui/core/reactive.h"

namespace ostrel::app {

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

// A question on the main window: its buttons left to right; answer gets the
// index chosen, or -1 when it was dismissed (Escape) or never shown.
struct Prompt {
  std::string Title;
  std::string Message;
  std::vector<std::string> Buttons;
  bool RiskyLast = false;  // the last button is drawn as dangerous and is not the default
  std::function<void(int)> Answer;
};

// The attachment family's state on App.
struct Attachments {
  std::shared_ptr<OpenedFiles> opened;
  // Questions wait in turn; the front one is shown.
  std::deque<std::shared_ptr<Prompt>> prompts;
  std::shared_ptr<bool> answered;
  ui::Signal<int> shown{0};  // bumped for each question shown
  ui::Signal<bool> open{false};
};

}  // namespace ostrel::app
