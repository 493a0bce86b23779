// Start-up: the application object with its title and default exception
// handler, the main window created once, then the message loop until it closes.
// No command line is read.
#include "Main.h"

#include "Application.h"
#include "Images.h"

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  TApplication::setApplicationName(ApplicationTitle());
  TApplication::setWindowIcon(ProgramIcon());
  InstallUiHooks();
  TMainForm MainForm;
  MainForm.show();
  return TApplication::exec();
}
