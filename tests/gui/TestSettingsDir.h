// Programs that make the window for tests, pictures or measurements keep its
// settings in a directory of their own, removed at the end: the user's settings
// are neither read nor written. Make one before the first QSettings.
#pragma once

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

class TTestSettingsDir {
 public:
  TTestSettingsDir() {
    QStandardPaths::setTestModeEnabled(true);
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
      QSettings::setPath(format, QSettings::UserScope, dir_.filePath(QStringLiteral("user")));
      QSettings::setPath(format, QSettings::SystemScope, dir_.filePath(QStringLiteral("system")));
    }
  }
  bool IsValid() const { return dir_.isValid(); }

 private:
  QTemporaryDir dir_;
};
