// Saves pictures of the window and of the about box as the program draws them,
// for a person to look at (see README.md, Screenshots). Not a test: run by hand,
// under Xvfb, with the directory to write the pictures into:
//   take_screenshots OUTDIR [ROOT_PAGE]
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTimer>
#include <QtTest/QTest>
#include <cstdio>

#include "../gui/TestSettingsDir.h"
#include "Aboutdlg.h"
#include "FindBar.h"
#include "Main.h"
#include "SiteTreeView.h"
#include "Twabout.h"

namespace {

bool saveWindow(const QString& file, const QString& rootPage) {
  TMainForm form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return false;
  QLineEdit* edit = form.ComboBox1()->lineEdit();
  edit->setText(rootPage);
  QTest::keyClick(edit, Qt::Key_Return);
  // The second row open and selected, as a user would leave it.
  TSiteTreeView* view = form.SiteView();
  const QModelIndex second = view->model()->index(1, 0, view->model()->index(0, 0));
  if (second.isValid()) {
    view->setCurrentIndex(second);
    QTest::keyClick(view, Qt::Key_Right);
  }
  QTest::qWait(300);
  return form.grab().save(file);
}

// The Broken Links panel and the find bar open over the site, with its guide
// page opened so that the panel lists a link of a page below the root.
bool saveWindowWithPanel(const QString& file, const QString& rootPage) {
  TMainForm form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return false;
  form.resize(720, 520);
  form.BrokenLinksItem()->trigger();
  QLineEdit* edit = form.ComboBox1()->lineEdit();
  edit->setText(rootPage);
  QTest::keyClick(edit, Qt::Key_Return);
  TSiteTreeView* view = form.SiteView();
  const QModelIndex guide = view->model()->index(1, 0, view->model()->index(0, 0));
  if (guide.isValid()) {
    view->setCurrentIndex(guide);
    QTest::keyClick(view, Qt::Key_Right);
  }
  form.FindItem()->trigger();
  QTest::keyClicks(form.FindBar()->TextBox(), QStringLiteral("htm"));
  form.FindBar()->BrokenOnly()->setChecked(true);
  QTest::qWait(300);
  return form.grab().save(file);
}

bool saveAboutBox(const QString& file) {
  TAboutDlg dlg(nullptr);
  dlg.SetTitle(QStringLiteral("Sitelark"));
  dlg.SetCopyright(QStringLiteral("1998"));
  bool saved = false;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<TtwAboutBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    poll.stop();
    QTest::qWait(200);
    saved = box->grab().save(file);
    QTest::mouseClick(box->OKButton, Qt::LeftButton);
  });
  poll.start();
  dlg.Execute();
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  const TTestSettingsDir settings;  // the window as on a first run
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: take_screenshots OUTDIR [ROOT_PAGE]\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  const QString root = argc > 2 ? QString::fromLocal8Bit(argv[2])
                                : QStringLiteral(SITELARK_TEST_DATA "/gui/site/index.htm");
  const bool window = saveWindow(out.filePath(QStringLiteral("main_window.png")), root);
  const bool panel =
      saveWindowWithPanel(out.filePath(QStringLiteral("broken_links_and_find.png")), root);
  const bool about = saveAboutBox(out.filePath(QStringLiteral("about_box.png")));
  std::printf("main_window.png: %s\nbroken_links_and_find.png: %s\nabout_box.png: %s\n",
              window ? "saved" : "FAILED", panel ? "saved" : "FAILED", about ? "saved" : "FAILED");
  return window && panel && about ? 0 : 1;
}
