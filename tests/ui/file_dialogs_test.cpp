// The toolkit's file pickers as the program opens them.
#include "ui/dialogs/file_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTest>
#include <QWidget>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace parlenza::ui {
namespace {

QFileDialog* openDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
  return nullptr;
}

// A picker opens in the home folder, then where the last choice was made: it opened in
// whatever folder the program happened to be started from.
TEST(FileDialogsTest, OpenInTheHomeFolderThenWhereTheLastChoiceWas) {
  test::TempDir home;
  test::TempDir elsewhere;
  test::ScopedEnv env("HOME", home.path().string());
  const std::string file = elsewhere.file("notes.txt");
  std::ofstream(file) << "notes";
  QWidget window;
  window.show();
  auto dialogs = standardFileDialogs();

  std::optional<std::string> chosen;
  dialogs->openFile(&window, "Attach File", {}, {}, [&](auto path) { chosen = path; });
  QFileDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(std::filesystem::path(dialog->directory().absolutePath().toStdString()),
            std::filesystem::canonical(home.path()));
  dialog->selectFile(QString::fromStdString(file));
  QMetaObject::invokeMethod(dialog, "accept");  // as its Open button does
  ASSERT_EQ(chosen, file);

  dialogs->chooseFolder(&window, "Add Directory", [](auto) {});
  dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(std::filesystem::path(dialog->directory().absolutePath().toStdString()),
            std::filesystem::canonical(elsewhere.path()));
  dialog->reject();
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace parlenza::ui
