// A window made after this starts as on a first run: the settings an earlier
// window of the same test kept are forgotten (the test run's own settings
// directory, see gui_test_main.cpp). But for one: it does not follow the disk,
// so that a test that edits its site reads it again when it says so (the
// tests of View > Follow Changes turn it on).
#pragma once

#include <QSettings>

#include "WindowSettings.h"

struct TFreshSettings {
  TFreshSettings() {
    QSettings().clear();
    SaveFollowChanges(false);
  }
};
