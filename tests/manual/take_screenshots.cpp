// Saves pictures of the window and of the about box as the program draws them,
// for a person to look at (see README.md, Screenshots). Not a test: run by hand,
// under Xvfb, with the directory to write the pictures into:
//   take_screenshots OUTDIR [ROOT_PAGE]
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <cstdio>

#include "../gui/TestSettingsDir.h"
#include "Aboutdlg.h"
#include "BrokenLinksPanel.h"
#include "ExpandProgress.h"
#include "FindBar.h"
#include "Main.h"
#include "SettingsDialog.h"
#include "SiteTreeModel.h"
#include "SiteTreeView.h"
#include "Twabout.h"
#include "WindowSettings.h"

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

// A site large enough that "*" on its root runs for a while: every page links
// a handful of others, so that the tree grows level after level.
QString writeLargeSite(const QTemporaryDir& dir, int pages) {
  for (int i = 0; i < pages; ++i) {
    QFile file(dir.filePath(QStringLiteral("p%1.htm").arg(i)));
    if (!file.open(QIODevice::WriteOnly)) return {};
    QByteArray text = "<HTML><BODY>\n";
    for (int k = 1; k <= 6; ++k)
      text += QStringLiteral("<A HREF=\"p%1.htm\">page %1</A>\n").arg((i * 7 + k) % pages).toUtf8();
    text += "<A HREF=\"missing.htm\">gone</A>\n</BODY></HTML>\n";
    file.write(text);
  }
  return dir.filePath(QStringLiteral("p0.htm"));
}

// "*" on the root of a large site, caught while the pages are read: the
// progress and its Cancel button in the status bar.
bool saveExpandProgress(const QString& file) {
  QTemporaryDir dir;
  const QString root = writeLargeSite(dir, 800);
  if (root.isEmpty()) return false;
  TMainForm form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return false;
  form.resize(640, 460);
  form.OpenSite(root);
  // Small pieces, so that the picture finds the work half done.
  TWebView::TExpansionBudget budget;
  budget.steps = 8;
  form.ExpandProgress()->SetBudget(budget);
  int pieces = 0;
  form.ExpandProgress()->OnPiece = [&pieces] { ++pieces; };
  form.SiteView()->ExpandBranchByUser(form.SiteModel()->index(0, 0));
  while (pieces < 40 && form.ExpansionRunning()) QTest::qWait(5);
  const bool saved = form.ExpansionRunning() && form.grab().save(file);
  form.CancelExpansion();
  return saved;
}

// Edit > Preferences as it opens with the settings of a first run.
bool saveSettingsDialog(const QString& file) {
  TMainForm form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return false;
  TSettingsDialog dialog(LoadWindowSettings(), &form);
  dialog.show();
  if (!QTest::qWaitForWindowExposed(&dialog)) return false;
  QTest::qWait(200);
  return dialog.grab().save(file);
}

// The Broken Links panel grouped by target: one row per missing target, open
// to the pages that link it.
bool saveGroupedPanel(const QString& file, const QString& rootPage) {
  TMainForm form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return false;
  form.resize(720, 520);
  form.BrokenLinksItem()->trigger();
  form.OpenSite(rootPage);
  TSiteTreeView* view = form.SiteView();
  for (int row = 0; row < 3; ++row) {
    const QModelIndex child = view->model()->index(row, 0, view->model()->index(0, 0));
    if (child.isValid()) view->expand(child);
  }
  while (form.ExpansionRunning()) QTest::qWait(5);
  form.BrokenLinksPanel()->SetGrouped(true);
  QTest::qWait(100);
  form.BrokenLinksPanel()->List()->expandAll();
  QTest::qWait(200);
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
  const QString grouped = QStringLiteral(SITELARK_TEST_DATA "/gui/grouped/index.htm");
  struct TShot {
    const char* name;
    bool saved;
  };
  const TShot shots[] = {
      {"main_window.png", saveWindow(out.filePath(QStringLiteral("main_window.png")), root)},
      {"broken_links_and_find.png",
       saveWindowWithPanel(out.filePath(QStringLiteral("broken_links_and_find.png")), root)},
      {"expand_progress.png",
       saveExpandProgress(out.filePath(QStringLiteral("expand_progress.png")))},
      {"preferences.png", saveSettingsDialog(out.filePath(QStringLiteral("preferences.png")))},
      {"grouped_panel.png",
       saveGroupedPanel(out.filePath(QStringLiteral("grouped_panel.png")), grouped)},
      {"about_box.png", saveAboutBox(out.filePath(QStringLiteral("about_box.png")))},
  };
  bool all = true;
  for (const TShot& shot : shots) {
    std::printf("%s: %s\n", shot.name, shot.saved ? "saved" : "FAILED");
    all = all && shot.saved;
  }
  return all ? 0 : 1;
}
