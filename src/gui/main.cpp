// Placeholder start-up until the main window lands.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Sitelark"));
  QLabel label(QStringLiteral("Sitelark"));
  label.show();
  return QApplication::exec();
}
