// Start-up: the application object with its names (which also name the user's
// settings) and default exception handler, the window made and the page of the
// command line opened, then the message loop until the window closes.
#include "Main.h"

#include <QDir>
#include <cstdio>

#include "Application.h"
#include "Images.h"
#include "StartUp.h"

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  TApplication::setOrganizationName(ApplicationTitle());
  TApplication::setApplicationName(ApplicationTitle());
  TApplication::setWindowIcon(ProgramIcon());
  InstallUiHooks();
  const TStartUp start = StartUp(TApplication::arguments(), QDir::currentPath());
  if (!start.window) {
    std::fputs(start.output.toLocal8Bit().constData(), start.exitCode == 0 ? stdout : stderr);
    return start.exitCode;
  }
  start.window->show();
  if (!start.message.isEmpty()) ShowErrorBox(start.message);
  return TApplication::exec();
}
