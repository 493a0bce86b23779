/*
 * Turns exceptions that escape Qt event handlers into an error box, and gives the cursor and
 * message requests of the UI hooks their Qt form. notify catches the exception, ErrorText words it
 * and ShowErrorBox shows it. Requests made through the hooks reach Qt here only after
 * InstallUiHooks has run.
 */
#include "Application.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QWidget>

#include "Exceptions.h"
#include "UiHooks.h"

QString ApplicationTitle() { return QStringLiteral("Sitelark"); }

void ShowErrorBox(const QString& message) {
  // Restore the pointer first: long work may have left the hourglass.
  while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
  // An open modal dialog comes first as owner; with no active window either, owner stays null and
  // the box has no parent.
  QWidget* owner = QApplication::activeModalWidget();
  if (!owner) owner = QApplication::activeWindow();
  QMessageBox::critical(owner, ApplicationTitle(), message);
}

QString ErrorText(const std::exception& e) {
  QString text = QString::fromLocal8Bit(e.what());
  // "Line too long on line 43" says little when an expansion read many pages.
  if (const auto* failure = dynamic_cast<const Exception*>(&e); failure && !failure->Page().empty())
    text += QStringLiteral("\n\nPage: ") + QString::fromLocal8Bit(failure->Page().c_str());
  return text;
}

void HandleException(const std::exception& e) { ShowErrorBox(ErrorText(e)); }

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  // The event loop survives a throwing handler, whose event then counts as not handled. Exceptions
  // not derived from std::exception still pass through.
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    HandleException(e);
  }
  return false;
}

void InstallUiHooks() {
  InstallCursorHook([](TCursor cursor) {
    // Every other cursor pushes an entry on Qt's override stack, so one crDefault pops them all:
    // after two pushes the loop runs twice.
    if (cursor == crDefault) {
      while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
      return;
    }
    const Qt::CursorShape shape = cursor == crHandPoint ? Qt::PointingHandCursor : Qt::WaitCursor;
    QGuiApplication::setOverrideCursor(QCursor(shape));
  });
  InstallMessageBoxHook([](const std::string& caption, const std::string& text) {
    QWidget* owner = QApplication::activeModalWidget();
    if (!owner) owner = QApplication::activeWindow();
    QMessageBox::critical(owner, QString::fromLocal8Bit(caption.c_str()),
                          QString::fromLocal8Bit(text.c_str()));
  });
}
