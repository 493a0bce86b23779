// Start-up: the application object with its title and default exception
// handler, the main window created once, then the message loop until it closes.
// No command line is read.
#include "Main.h"

#include <memory>

#include "Application.h"
#include "CurlHttpClient.h"
#include "Images.h"
#include "twWebView.h"

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  TApplication::setApplicationName(ApplicationTitle());
  TApplication::setWindowIcon(ProgramIcon());
  InstallUiHooks();
  TMainForm MainForm;
  MainForm.WebView1()->SetHttpClient(std::make_shared<TCurlHttpClient>());
  MainForm.show();
  return TApplication::exec();
}
