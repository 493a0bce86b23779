// Start-up: the application object with its names (which also name the user's
// settings) and default exception handler, the window made and the page of the
// command line opened, then the message loop until the window closes.
#include "Main.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>

#include "Application.h"
#include "Images.h"
#include "StartUp.h"

namespace {

void nameApplication() {
  QCoreApplication::setOrganizationName(ApplicationTitle());
  QCoreApplication::setApplicationName(ApplicationTitle());
}

int printAndEnd(const TStartUp& start) {
  std::fputs(start.output.toLocal8Bit().constData(), start.exitCode == 0 ? stdout : stderr);
  return start.exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  if (AsksOnlyForText(arguments)) {
    // --help and --version answer in a terminal without a display too.
    const QCoreApplication app(argc, argv);
    nameApplication();
    return printAndEnd(StartUp(QCoreApplication::arguments(), QDir::currentPath()));
  }
  TApplication app(argc, argv);
  nameApplication();
  TApplication::setWindowIcon(ProgramIcon());
  InstallUiHooks();
  const TStartUp start = StartUp(TApplication::arguments(), QDir::currentPath());
  if (!start.window) return printAndEnd(start);
  start.window->show();
  if (!start.message.isEmpty()) ShowErrorBox(start.message);
  return TApplication::exec();
}
