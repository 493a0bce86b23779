// The application object and its default exception handler: an exception that
// leaves a command shows its message in an error box titled with the
// application title, and the program goes on.
#pragma once

#include <QApplication>
#include <QString>
#include <exception>

// The application title: the task-bar caption and the error boxes' title.
QString ApplicationTitle();

// Shows message in a modal error box titled with the application title.
void ShowErrorBox(const QString& message);
// What the error box says for an exception: its message and, for a failure
// while reading a page, that page.
QString ErrorText(const std::exception& e);
// The default exception handler.
void HandleException(const std::exception& e);

// Runs a command; an exception that leaves it reaches the default handler.
template <typename F>
void RunCommand(F&& command) {
  try {
    command();
  } catch (const std::exception& e) {
    HandleException(e);
  }
}

// Catches what escapes an event handler, so that no exception ever crosses the
// event loop.
class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Maps the core's screen cursor and message box onto Qt.
void InstallUiHooks();
