/*
 * Drives SystemFileDialogs against real QFileDialog widgets and plays the user from code. A test
 * asks for a dialog, finds it with OpenDialog, then rejects, closes or accepts it and looks at
 * what the callback stored. Answers land in a std::optional, so "not answered yet" stays distinct
 * from "answered with nothing", which is how a cancel is reported.
 */
#include "platform/dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "wait.h"

namespace ostrel::platform {
namespace {

using ostrel::testing::TempDir;
using ostrel::testing::WaitUntil;

// Closed dialogs can linger among the top-level widgets, so only a visible one counts. With two
// visible the first in Qt's list would win, so each test dismisses its dialog before opening
// another.
QFileDialog* OpenDialog() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
  }
  return nullptr;
}

TEST(SystemFileDialogs, OpeningReturnsAtOnceAndCancelAnswersEmpty) {
  QWidget window;
  window.show();
  SystemFileDialogs dialogs;
  std::optional<std::vector<std::string>> opened;
  std::optional<std::string> saved, folder;

  dialogs.OpenFiles(&window, "Adjuntar archivos", [&](std::vector<std::string> p) { opened = p; });
  EXPECT_FALSE(opened) << "the call does not wait for the user";
  QFileDialog* d = OpenDialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->windowTitle(), "Adjuntar archivos");
  EXPECT_EQ(d->windowModality(), Qt::WindowModal);
  // No wait follows, so the callback has to run inside reject() itself.
  d->reject();
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());

  dialogs.SaveFile(&window, "Guardar adjunto", "factura.pdf", [&](std::string p) { saved = p; });
  ASSERT_TRUE(OpenDialog());
  OpenDialog()->reject();
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, "");

  dialogs.ChooseFolder(&window, "Elegir carpeta", "Guardar aquí", [&](std::string p) { folder = p; });
  ASSERT_TRUE(OpenDialog());
  EXPECT_EQ(OpenDialog()->labelText(QFileDialog::Accept), "Guardar aquí");
  OpenDialog()->close();
  ASSERT_TRUE(WaitUntil([&] { return folder.has_value(); }));
  EXPECT_EQ(*folder, "") << "closing the window is a cancel too";
  EXPECT_TRUE(WaitUntil([] { return OpenDialog() == nullptr; }));
}

// Saving starts in the downloads folder, not wherever the process was started.
TEST(SystemFileDialogs, SavingStartsInDownloads) {
  TempDir home("ostrel-home"), elsewhere("ostrel-cwd");
  std::filesystem::create_directories(home.path() / "Downloads");
  QByteArray oldHome = qgetenv("HOME"), oldXdg = qgetenv("XDG_CONFIG_HOME");
  // qgetenv gives an empty array for an unset variable as well as an empty one, so this flag
  // decides between restoring and unsetting.
  bool hadXdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
  qputenv("HOME", QByteArray::fromStdString(home.path().string()));
  // Qt reads the user's folder settings from the config folder, so a downloads entry there could
  // override the one under HOME.
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(home.file("config")));
  QString oldCwd = QDir::currentPath();
  // The working directory is moved away from the downloads folder, so a dialog that merely starts
  // there fails the comparison.
  QDir::setCurrent(QString::fromStdString(elsewhere.path().string()));
  QString downloads = QString::fromStdString((home.path() / "Downloads").string());
  SystemFileDialogs dialogs;
  std::optional<std::string> folder, saved;
  dialogs.ChooseFolder(nullptr, "Guardar adjuntos", "Guardar aquí", [&](std::string p) { folder = p; });
  ASSERT_TRUE(OpenDialog());
  EXPECT_EQ(OpenDialog()->directory().absolutePath(), downloads);
  OpenDialog()->reject();
  dialogs.SaveFile(nullptr, "Guardar adjunto", "factura.pdf", [&](std::string p) { saved = p; });
  ASSERT_TRUE(OpenDialog());
  EXPECT_EQ(OpenDialog()->directory().absolutePath(), downloads);
  OpenDialog()->reject();
  QDir::setCurrent(oldCwd);
  qputenv("HOME", oldHome);
  if (hadXdg) qputenv("XDG_CONFIG_HOME", oldXdg);
  else qunsetenv("XDG_CONFIG_HOME");
}

TEST(SystemFileDialogs, ChosenFilesAreReported) {
  TempDir dir("ostrel-dialogs");
  std::ofstream(dir.file("a.txt")) << "a";
  SystemFileDialogs dialogs;
  std::optional<std::vector<std::string>> opened;
  dialogs.OpenFiles(nullptr, "Abrir", [&](std::vector<std::string> p) { opened = p; });
  QFileDialog* d = OpenDialog();
  ASSERT_TRUE(d);
  d->setDirectory(QString::fromStdString(dir.path().string()));
  d->selectFile(QString::fromStdString(dir.file("a.txt")));
  // accept() is protected in QFileDialog but public in QDialog. The virtual call through the base
  // still runs the file dialog's own version.
  static_cast<QDialog*>(d)->accept();
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, std::vector<std::string>{dir.file("a.txt")});
}

}  // namespace
}  // namespace ostrel::platform
