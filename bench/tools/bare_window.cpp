// The floor that the program's start-up is measured against: an empty main
// window of the program's size, nothing else.

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle("Bare window");
  window.resize(1400, 900);
  window.show();
  return app.exec();
}
