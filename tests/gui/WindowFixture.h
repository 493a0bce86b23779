// The main window on screen for the tests of the panel, the find bar and the
// desktop commands: the desktop's opener and the dialogs replaced by recorders,
// and small helpers to reach the tree's rows.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "CurlHttpClient.h"
#include "FreshSettings.h"
#include "Main.h"
#include "SiteTreeModel.h"
#include "SiteTreeView.h"
#include "twWebView.h"

inline QString fixturePath(const char* relative) {
  return QString::fromLocal8Bit(SITELARK_TEST_DATA "/gui/") + QString::fromLocal8Bit(relative);
}

// Runs the event loop until done() holds or the time is up.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QTest::qWait(5);
  }
  return true;
}

// Runs command while a timer hands the first modal window to handle.
inline void withModal(const std::function<void()>& command,
                      const std::function<void(QWidget*)>& handle) {
  QTimer timer;
  bool done = false;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (done || !modal || !modal->isVisible()) return;
    done = true;
    handle(modal);
  });
  timer.start(10);
  command();
  EXPECT_TRUE(done);
}

struct WindowFixture {
  TFreshSettings fresh;  // made first: the window reads the settings
  TMainForm form;
  std::vector<QUrl> opened;

  WindowFixture() {
    // As the program's main does: the check requests through libcurl.
    form.WebView1()->SetHttpClient(std::make_shared<TCurlHttpClient>());
    form.openWithDesktop = [this](const QUrl& url) { opened.push_back(url); };
    form.executeOpenDialog = [] { return std::optional<QString>(); };
    form.executeSaveDialog = [] { return std::optional<QString>(); };
    form.show();
    form.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
  }
  TSiteTreeView* view() { return form.SiteView(); }
  TSiteTreeModel* model() { return form.SiteModel(); }
  TWebView* web() { return form.WebView1(); }
  TTreeNode* root() { return web()->Items().GetFirstNode(); }
  QString broken() { return form.StatusPanelText(2); }

  void typeAddress(const QString& address) {
    QLineEdit* edit = form.ComboBox1()->lineEdit();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, address);
    QTest::keyClick(edit, Qt::Key_Return);
    // What the open left to the background is read before the test looks.
    EXPECT_TRUE(waitFor([&] { return !form.ExpansionRunning(); }, 120000));
    // The last piece may end in the same turn that the open began: the counts
    // it changed are refreshed at the window's next turn, which runs here.
    QCoreApplication::processEvents();
  }
  // The row at a path of rows below the first top-level node.
  QModelIndex at(std::initializer_list<int> rows) {
    QModelIndex index = model()->index(0, 0);
    for (int row : rows) index = model()->index(row, 0, index);
    return index;
  }
  // Opens a node as the user does, with the Right key.
  void open(const QModelIndex& index) {
    view()->setCurrentIndex(index);
    QTest::keyClick(view(), Qt::Key_Right);
  }
  void select(const QModelIndex& index) {
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, view()->visualRect(index).center());
  }
};
