// Error boxes as the user meets them: one box for each failure, and no page
// opened because the focus left the address box, whether for an error box or
// for a menu of the menu bar.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include "FindBar.h"
#include "WindowFixture.h"

namespace {

// Answers every message box that comes up with Enter, as the user does, and
// keeps what each one said.
struct BoxAnswerer {
  QStringList texts;
  QTimer timer;
  BoxAnswerer() {
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      texts << box->text().section(QLatin1Char('\n'), 0, 0);
      QTest::keyClick(box, Qt::Key_Return);
    });
    timer.start();
  }
  // The boxes seen since the last call.
  QStringList take() { return std::exchange(texts, {}); }
};

struct UserWindow : WindowFixture {
  // Back to the window after a box, into the address box with a click, the
  // address typed, Enter.
  void enterAddress(const QString& address) {
    clickAddressBox();
    typeAddress(address);
  }
  void clickAddressBox() {
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::mouseClick(form.ComboBox1()->lineEdit(), Qt::LeftButton);
    ASSERT_TRUE(form.ComboBox1()->hasFocus());
  }
};

TEST(ErrorBoxes, OneBoxPerFailureAndNoneWhenTheFocusLeavesTheAddressBox) {
  BoxAnswerer boxes;
  UserWindow w;
  w.enterAddress(fixturePath("site/index.htm"));
  // A find that hides rows, closed with Escape.
  QTest::keyClick(w.view(), Qt::Key_F, Qt::ControlModifier);
  QTest::keyClicks(w.form.FindBar()->TextBox(), QStringLiteral("about"));
  QTest::keyClick(w.form.FindBar()->TextBox(), Qt::Key_Escape);
  ASSERT_FALSE(w.form.FindBar()->isVisible());
  ASSERT_TRUE(boxes.take().isEmpty());

  // The history now holds two entries and the box shows the one not current:
  // the box taking the focus once opened the page again beneath the first box.
  const QString failing = fixturePath("failing.htm");
  for (int round = 0; round < 2; ++round) {
    w.enterAddress(failing);
    EXPECT_EQ(boxes.take(), QStringList{QStringLiteral("Line too long on line 6")}) << round;
  }

  // An entry chosen from the list is opened.
  QComboBox* address = w.form.ComboBox1();
  const int site = address->findText(fixturePath("site/index.htm"));
  ASSERT_GE(site, 0);
  while (address->currentIndex() != site)
    QTest::keyClick(address, site > address->currentIndex() ? Qt::Key_Down : Qt::Key_Up);
  EXPECT_EQ(w.web()->RootPage(), fixturePath("site/index.htm").toStdString());
  EXPECT_TRUE(boxes.take().isEmpty());

  // The failing page typed but not entered, then Tools > Clear from the
  // keyboard: the menu takes the focus from the address box, and that opened
  // the page, its box running inside the menu bar's shortcut, which crashed
  // when the box was answered. Now the page is not opened and Clear runs.
  w.clickAddressBox();
  address->lineEdit()->selectAll();
  QTest::keyClicks(address->lineEdit(), failing);
  QTest::keyClick(&w.form, Qt::Key_T, Qt::AltModifier);
  auto* tools = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(tools, nullptr);
  EXPECT_TRUE(boxes.take().isEmpty());
  QTest::keyClick(tools, Qt::Key_L);
  EXPECT_TRUE(boxes.take().isEmpty());
  EXPECT_EQ(w.root(), nullptr);
  EXPECT_EQ(w.form.StatusPanelText(1), QStringLiteral("Total Links: 0"));
  EXPECT_EQ(w.form.StatusPanelText(2), QStringLiteral("Broken Links: 0"));
}

}  // namespace
