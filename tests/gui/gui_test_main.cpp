// The GUI tests drive real widgets, so they need an application object; without a
// display they run on the offscreen platform. The window's settings go to a
// directory of the run's own, emptied before every test: no test reads what
// another left, and none touches the user's settings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>

#include "TestSettingsDir.h"

namespace {

class TClearSettingsPerTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    QSettings settings;
    settings.clear();
    settings.sync();
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const TTestSettingsDir settingsDir;
  if (!settingsDir.IsValid()) return 2;
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Sitelark"));
  QCoreApplication::setApplicationName(QStringLiteral("Sitelark"));
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new TClearSettingsPerTest);
  return RUN_ALL_TESTS();
}
