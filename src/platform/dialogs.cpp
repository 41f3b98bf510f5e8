/*
 * Shows Qt's file dialogs and passes the chosen paths to a callback. Make creates a dialog and
 * ties its end to the callback; the system methods then set its mode and call open(), which
 * returns while the dialog is still showing. The fake records what it was asked and runs the
 * callback before it returns, so callers have to cope with both orders.
 */
#include "platform/dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace ostrel::platform {
namespace {

QFileDialog* Make(QWidget* parent, const std::string& title, std::function<void(QStringList)> done) {
  auto* d = new QFileDialog(parent, QString::fromStdString(title));
  // The dialog deletes itself once closed, so the pointer Make returns is only for setting it up
  // and opening it.
  d->setAttribute(Qt::WA_DeleteOnClose);
  // finished fires once however the dialog ends, so the caller always hears back.
  QObject::connect(d, &QFileDialog::finished, d, [d, done = std::move(done)](int result) {
    done(result == QDialog::Accepted ? d->selectedFiles() : QStringList());
  });
  return d;
}

// Where saving starts: the user's downloads folder, else home; never the
// process's working folder, which may be anywhere (a program's own folder).
QString StartFolder() {
  QString dl = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  // The location can be empty, or name a folder that does not exist, so both are checked.
  return !dl.isEmpty() && QDir(dl).exists() ? dl : QDir::homePath();
}

std::vector<std::string> ToStd(const QStringList& l) {
  std::vector<std::string> out;
  for (const QString& s : l) out.push_back(s.toStdString());
  return out;
}

}  // namespace

void SystemFileDialogs::OpenFiles(QWidget* parent, const std::string& title,
                                  std::function<void(std::vector<std::string>)> done) {
  auto* d = Make(parent, title, [done = std::move(done)](QStringList files) { done(ToStd(files)); });
  // Lets the user pick several files, all of which must exist.
  d->setFileMode(QFileDialog::ExistingFiles);
  d->setAcceptMode(QFileDialog::AcceptOpen);
  d->open();
}

void SystemFileDialogs::SaveFile(QWidget* parent, const std::string& title, const std::string& suggestedName,
                                 std::function<void(std::string)> done) {
  auto* d = Make(parent, title, [done = std::move(done)](QStringList files) {
    // A cancelled dialog gives an empty list, on which front() must not be called.
    done(files.isEmpty() ? std::string() : files.front().toStdString());
  });
  d->setAcceptMode(QFileDialog::AcceptSave);
  // Accepts a name that does not exist yet, as a new file needs.
  d->setFileMode(QFileDialog::AnyFile);
  d->setDirectory(StartFolder());
  if (!suggestedName.empty()) d->selectFile(QString::fromStdString(suggestedName));
  d->open();
}

void SystemFileDialogs::ChooseFolder(QWidget* parent, const std::string& title, const std::string& confirm,
                                     std::function<void(std::string)> done) {
  auto* d = Make(parent, title, [done = std::move(done)](QStringList files) {
    done(files.isEmpty() ? std::string() : files.front().toStdString());
  });
  d->setFileMode(QFileDialog::Directory);
  // Has an effect only in Directory mode, set just above.
  d->setOption(QFileDialog::ShowDirsOnly);
  d->setDirectory(StartFolder());
  if (!confirm.empty()) d->setLabelText(QFileDialog::Accept, QString::fromStdString(confirm));
  d->open();
}

// Takes answers from the front: with {"a"} and {"b", "c"} queued, the first dialog gets "a", the
// second both others, and a third an empty list, as if cancelled.
std::vector<std::string> FakeFileDialogs::Next() {
  if (answers.empty()) return {};
  // Copied before the erase, which destroys the element.
  auto a = answers.front();
  answers.erase(answers.begin());
  return a;
}

void FakeFileDialogs::OpenFiles(QWidget*, const std::string& title, std::function<void(std::vector<std::string>)> done) {
  titles.push_back(title);
  done(Next());
}

void FakeFileDialogs::SaveFile(QWidget*, const std::string& title, const std::string& suggestedName,
                               std::function<void(std::string)> done) {
  titles.push_back(title);
  // Grows only with save dialogs while titles grows with every kind, so equal indexes in the two
  // lists need not mean the same dialog.
  suggested.push_back(suggestedName);
  auto a = Next();
  // Only the first path of the queued answer is used; further ones are dropped with it.
  done(a.empty() ? std::string() : a.front());
}

void FakeFileDialogs::ChooseFolder(QWidget*, const std::string& title, const std::string& confirm,
                                   std::function<void(std::string)> done) {
  titles.push_back(title);
  confirms.push_back(confirm);
  auto a = Next();
  done(a.empty() ? std::string() : a.front());
}

}  // namespace ostrel::platform
