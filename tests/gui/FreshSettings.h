// A window made after this starts as on a first run: the settings an earlier
// window of the same test kept are forgotten (the test run's own settings
// directory, see gui_test_main.cpp).
#pragma once

#include <QSettings>

struct TFreshSettings {
  TFreshSettings() { QSettings().clear(); }
};
