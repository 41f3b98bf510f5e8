// The file dialogs: opened window-modal on the UI thread, never blocking it;
// the answer comes through a callback, empty when cancelled.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace ostrel::platform {

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  virtual void OpenFiles(QWidget* parent, const std::string& title,
                         std::function<void(std::vector<std::string> paths)> done) = 0;
  virtual void SaveFile(QWidget* parent, const std::string& title, const std::string& suggestedName,
                        std::function<void(std::string path)> done) = 0;
  // confirm: the accept button's label; empty: the platform's own.
  virtual void ChooseFolder(QWidget* parent, const std::string& title, const std::string& confirm,
                            std::function<void(std::string path)> done) = 0;
};

class SystemFileDialogs : public FileDialogs {
 public:
  void OpenFiles(QWidget* parent, const std::string& title,
                 std::function<void(std::vector<std::string> paths)> done) override;
  void SaveFile(QWidget* parent, const std::string& title, const std::string& suggestedName,
                std::function<void(std::string path)> done) override;
  void ChooseFolder(QWidget* parent, const std::string& title, const std::string& confirm,
                    std::function<void(std::string path)> done) override;
};

// Answers every dialog at once with the next queued answer (or nothing).
class FakeFileDialogs : public FileDialogs {
 public:
  void OpenFiles(QWidget*, const std::string& title, std::function<void(std::vector<std::string>)> done) override;
  void SaveFile(QWidget*, const std::string& title, const std::string& suggestedName,
                std::function<void(std::string)> done) override;
  void ChooseFolder(QWidget*, const std::string& title, const std::string& confirm,
                    std::function<void(std::string)> done) override;

  std::vector<std::vector<std::string>> answers;
  std::vector<std::string> titles;
  std::vector<std::string> suggested;
  std::vector<std::string> confirms;

 private:
  std::vector<std::string> Next();
};

}  // namespace ostrel::platform
