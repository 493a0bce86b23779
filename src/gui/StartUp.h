// The program's start-up after the application object: sitelark [FILE|URL]
// opens the page it names, as if typed into the address box, so that a shell or
// a file manager (the desktop entry's %f) can hand the window a site.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class TMainForm;

struct TStartUp {
  // The window, with the page opened; null when the program ends at once.
  std::unique_ptr<TMainForm> window;
  // Without a window: what to print (help, version or what was wrong) and the
  // exit status; 0 prints to standard output, anything else to standard error.
  QString output;
  int exitCode = 0;
  // With a window: why the page named could not be opened, for an error box
  // once the window is shown ("" when it was).
  QString message;
};

// arguments as the application object holds them (the program's name first);
// a relative FILE is taken from workingDir.
TStartUp StartUp(const QStringList& arguments, const QString& workingDir);

// Whether the arguments ask only for a text (--help, --version): the program
// then needs no display, and no window is made.
bool AsksOnlyForText(const QStringList& arguments);

// The root page a command-line argument names: a file (a relative name taken
// from workingDir, a file: URL as its file), or "" with why in *message for a
// web address, which the window cannot take as a root yet.
QString StartPage(const QString& argument, const QString& workingDir, QString* message);
