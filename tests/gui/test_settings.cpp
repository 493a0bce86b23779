// What the window keeps between runs: the rules, the check's settings, the
// recent sites, its place and its panel; the Preferences dialog that edits
// them; and the start-up that opens what the command line names.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "../core/TestHttpServer.h"
#include "BrokenLinksPanel.h"
#include "ScreenFit.h"
#include "SettingsDialog.h"
#include "StartUp.h"
#include "WebLinkRules.h"
#include "WindowFixture.h"

namespace {

// The title of a window that shows no site. The start-up cases expect it when nothing was opened
// and again after Clear.
const QString kClassicCaption = QStringLiteral("Sitelark and Link Checker");

// The ASSERT_ leaves only this helper: after a failed open the calling test goes on, with the
// failure recorded. The file is closed when the QFile goes out of scope, so its text is on disk by
// the time the caller reads the page.
void writeFile(const QString& name, const QByteArray& bytes) {
  QFile file(name);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name.toStdString();
  file.write(bytes);
}

// Reads the list from top to bottom, so comparing the result checks the order as well as the
// entries.
QStringList historyOf(const TMainForm& form) {
  QStringList items;
  for (int i = 0; i < form.ComboBox1()->count(); ++i) items.append(form.ComboBox1()->itemText(i));
  return items;
}

// A window as the program makes it, shown, reading what the settings hold.
std::unique_ptr<TMainForm> shownWindow() {
  auto form = std::make_unique<TMainForm>();
  // Replaced by a function that does nothing, so that nothing handed to this hook reaches the
  // desktop during a test.
  form->openWithDesktop = [](const QUrl&) {};
  form->show();
  // EXPECT_ and not ASSERT_, which cannot be used in a function that returns a value. The wait
  // matters to the callers: the frame around a window is known only once the window is on the
  // screen.
  EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  return form;
}

// ---- kept between runs ----------------------------------------------------------

TEST(WindowSettings, ANewWindowHasWhatTheLastOneLeft) {
  // Declared before the windows so that it is destroyed after them.
  TFreshSettings fresh;
  const QString a = fixturePath("nolinks.htm");
  const QString b = fixturePath("site/index.htm");
  QRect frame;
  {
    // The block ends the first window before the second is made, so what the second one knows must
    // come from the settings.
    auto form = shownWindow();
    EXPECT_EQ(form->Settings(), TWindowSettings());  // a first run: the defaults
    EXPECT_FALSE(form->WebLinkRulesItem()->isChecked());
    form->WebLinkRulesItem()->trigger();
    form->BrokenLinksItem()->trigger();
    // b, a sorted; Enter on a again moves it last: the order is no longer sorted.
    for (const QString& address : {b, a, b, a}) {
      form->ComboBox1()->setEditText(address);
      form->ComboBox1KeyDown(Qt::Key_Return, Qt::NoModifier);
    }
    // Four Enters leave two entries: an address entered again is moved, not added a second time.
    ASSERT_EQ(historyOf(*form), (QStringList{b, a}));
    // move() places the frame while resize() sets the size without it. The frame rectangle
    // compared later covers both.
    form->move(form->pos() + QPoint(7, 9));
    form->resize(form->size() - QSize(20, 10));
    // Taken after the move and the resize but before closing, while the window still has its
    // frame.
    frame = form->frameGeometry();
    form->close();
  }
  auto form = shownWindow();
  EXPECT_EQ(form->Settings().ruleSet, QStringLiteral("web"));
  EXPECT_TRUE(form->WebLinkRulesItem()->isChecked());
  // The settings and the menu mark could be right while the core still used the other rules. The
  // user agent is asked of the rules object itself.
  EXPECT_EQ(form->WebView1()->LinkRules().UserAgent(), WebUserAgent());
  EXPECT_TRUE(form->BrokenLinksPanel()->isVisible());
  EXPECT_TRUE(form->BrokenLinksItem()->isChecked());
  EXPECT_EQ(form->frameGeometry(), frame)
      << form->frameGeometry().x() << "," << form->frameGeometry().y() << " "
      << form->frameGeometry().width() << "x" << form->frameGeometry().height() << " wanted "
      << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
  // The history in the order saved, the address box empty as at every start.
  EXPECT_EQ(historyOf(*form), (QStringList{b, a}));
  EXPECT_EQ(form->ComboBox1()->currentText(), QString());
  // Reading the history back must not open any of its sites.
  EXPECT_EQ(form->WebView1()->Items().Count(), 0);

  // File > Recent Sites lists them and opens one as choosing it from the list does.
  QMenu* recent = form->RecentSitesMenu();
  // The menu is not really popped up here, so its signal is sent by hand before the submenu is
  // read. This relies on File being the first menu of the bar.
  emit form->menuBar()->actions().constFirst()->menu()->aboutToShow();  // File
  const QList<QAction*> items = recent->actions();
  ASSERT_EQ(items.size(), 2);
  // The numbers start at 1 and follow the order of the history; the ampersand makes the digit the
  // key for the entry.
  EXPECT_EQ(items[0]->text(), QStringLiteral("&1 ") + b);
  items[0]->trigger();
  EXPECT_EQ(form->WebView1()->RootPage(), b.toStdString());
  // b stays first: opening a site from the menu does not move it last, as Enter in the address box
  // did above.
  EXPECT_EQ(historyOf(*form), (QStringList{b, a}));
}

// A saved place off a screen that has since shrunk is brought back onto it.
TEST(WindowSettings, ASavedPlaceIsFittedToTheScreenAsItIsNow) {
  TFreshSettings fresh;
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  {
    auto form = shownWindow();
    form->move(available.right() + 300, available.bottom() + 200);
    // Larger than the screen as well as off it, so moving the window back is not enough: its size
    // has to shrink too.
    form->resize(available.size() + QSize(400, 300));
    form->close();
  }
  {
    auto form = shownWindow();
    EXPECT_TRUE(available.contains(form->frameGeometry()))
        << form->frameGeometry().x() << "," << form->frameGeometry().y() << " "
        << form->frameGeometry().width() << "x" << form->frameGeometry().height();
  }
  // Qt's restoreGeometry refuses what was saved on a screen much wider than
  // this one (or at another scale factor): the saved frame is fitted all the same.
  QSettings store;
  // Bytes that restoreGeometry cannot read, which leaves window/frame as the only usable record of
  // the place.
  store.setValue(QStringLiteral("window/geometry"), QByteArray("saved on another screen"));
  // Starts 100 pixels left of the screen's right edge and is 400 wide, so it ends 299 pixels
  // beyond that edge and has to be fitted.
  const QRect saved(available.right() - 100, available.top() + 50, 400, 300);
  store.setValue(QStringLiteral("window/frame"), saved);
  auto form = shownWindow();
  EXPECT_EQ(form->frameGeometry(), FitRect(saved, available));
}

// ---- the Preferences dialog -------------------------------------------------------

TEST(SettingsDialog, WhatItAcceptsReachesTheCheckAndANewWindow) {
  TFreshSettings fresh;
  TestHttpServer server;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString page = dir.filePath(QStringLiteral("index.html"));
  // The order of the links fixes the node numbers used below: Item(0) is the one with the
  // fragment. The arg() taking several strings fills all places in one pass, so a percent sign
  // within an address cannot be taken for a place.
  writeFile(page, QStringLiteral("<a href=\"#nowhere\">n</a>\n"
                                 "<a href=\"%1\">kept</a>\n<a href=\"%2\">left out</a>\n"
                                 "<a href=\"%3\">taken all the same</a>\n")
                      .arg(QString::fromStdString(server.Url("/found.htm")),
                           QString::fromStdString(server.Url("/private/gone.htm")),
                           QString::fromStdString(server.Url("/private/found.htm")))
                      .toUtf8());
  TWindowSettings wanted;
  wanted.ruleSet = QStringLiteral("web");
  wanted.checkFragments = false;
  wanted.excludes = {QStringLiteral("/private/"), QStringLiteral("never, ever")};
  // One pattern with a comma, two with one: a settings file must not split them.
  wanted.includes = {QStringLiteral("private/fo{1,2}und")};
  wanted.timeoutSeconds = 7;
  wanted.hostJobs = 2;
  wanted.maxParallel = 5;
  {
    WindowFixture w;
    EXPECT_EQ(w.form.PreferencesItem()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // The dialog is modal while the menu action runs, so the second function is what works on it
    // and closes it.
    withModal([&] { w.form.PreferencesItem()->trigger(); },
              [&](QWidget* modal) {
                auto* dialog = qobject_cast<TSettingsDialog*>(modal);
                ASSERT_NE(dialog, nullptr);
                EXPECT_EQ(dialog->Settings(), TWindowSettings());
                dialog->ruleSetBox->setCurrentText(QStringLiteral("web"));
                dialog->fragmentsBox->setChecked(false);
                // The blank line and the last line break must give no pattern: wanted holds two
                // excludes, and an empty regular expression would match every address.
                dialog->excludeEdit->setPlainText(QStringLiteral("/private/\n\nnever, ever\n"));
                dialog->includeEdit->setPlainText(QStringLiteral("private/fo{1,2}und"));
                dialog->timeoutBox->setValue(7);
                dialog->hostJobsBox->setValue(2);
                dialog->parallelBox->setValue(5);
                dialog->buttons->button(QDialogButtonBox::Ok)->click();
              });
    EXPECT_EQ(w.form.Settings(), wanted);
    const TRemoteCheckSettings& check = w.web()->RemoteCheckSettings();
    // The dialog takes seconds, the check milliseconds: 7 becomes 7000.
    EXPECT_EQ(check.requestTimeoutMs, 7000);
    // Only a bound is tested: connecting may not be given longer than the whole request.
    EXPECT_LE(check.connectTimeoutMs, 7000);
    EXPECT_EQ(check.hostJobs, 2);
    EXPECT_EQ(check.maxParallel, 5);

    w.typeAddress(page);
    ASSERT_EQ(w.root()->Count(), 4);
    // Fragments are not checked: the missing anchor is no broken link.
    EXPECT_NE(w.web()->VerdictOf(w.root()->Item(0)).state, TLinkState::Broken);
    w.form.CheckLinks1()->trigger();
    ASSERT_TRUE(waitFor([&] { return !w.web()->RemoteCheckRunning(); }));
    // Two of the four links are left: the fragment link points into the page itself, and
    // /private/gone.htm is excluded.
    EXPECT_EQ(w.web()->RemoteCheckTotal(), 2);
    EXPECT_EQ(server.Hits("/found.htm"), 1);
    EXPECT_EQ(server.Hits("/private/gone.htm"), 0);
    // The exclude /private/ matches this address too, but an include wins over it: fo{1,2}und
    // matches "found" with its one o.
    EXPECT_EQ(server.Hits("/private/found.htm"), 1);
  }
  auto form = shownWindow();
  EXPECT_EQ(form->Settings(), wanted);
  // Shows that the kept values reach the check when a window is made, not only when the dialog is
  // accepted.
  EXPECT_EQ(form->WebView1()->RemoteCheckSettings().requestTimeoutMs, 7000);
  EXPECT_EQ(form->WebView1()->RemoteCheckSettings().maxParallel, 5);
  // The dialog opens with what is kept.
  TSettingsDialog again(form->Settings(), form.get());
  // Nothing was typed into this dialog, so the settings have passed through its fields and back
  // unchanged, the patterns with commas included.
  EXPECT_EQ(again.Settings(), wanted);
  EXPECT_FALSE(again.fragmentsBox->isChecked());
}

TEST(SettingsDialog, RefusesWhatCannotBeTakenAndSaysWhy) {
  struct Case {
    const char* what;
    std::function<void(TSettingsDialog&)> enter;
    // Only the beginning of the message: after the colon of a pattern message comes a reason that
    // is not compared.
    QString says;
  };
  // Each case spoils one field of a dialog that otherwise holds the defaults. The number boxes
  // must let 0 in for their messages to be reached: a box with a minimum of 1 would turn
  // setValue(0) into 1, and the dialog would accept it.
  const Case cases[] = {
      {"a bad exclude pattern",
       [](TSettingsDialog& d) { d.excludeEdit->setPlainText(QStringLiteral("ok\n(a")); },
       QStringLiteral("The exclude pattern \"(a\" is not a valid regular expression: ")},
      {"a bad include pattern",
       [](TSettingsDialog& d) { d.includeEdit->setPlainText(QStringLiteral("[z-a]")); },
       QStringLiteral("The include pattern \"[z-a]\" is not a valid regular expression: ")},
      {"a time-out of 0", [](TSettingsDialog& d) { d.timeoutBox->setValue(0); },
       QStringLiteral("The time-out must be from 1 to 3600 seconds.")},
      {"no request per host", [](TSettingsDialog& d) { d.hostJobsBox->setValue(0); },
       QStringLiteral("Requests per host must be from 1 to 256.")},
      {"no request in all", [](TSettingsDialog& d) { d.parallelBox->setValue(0); },
       QStringLiteral("Requests in all must be from 1 to 256.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The braces are needed: with round brackets this line would declare a function, not a dialog.
    TSettingsDialog dialog{TWindowSettings()};
    // A child widget counts as visible only while its window is shown, so without this the check
    // of errorLabel would fail.
    dialog.show();
    c.enter(dialog);
    dialog.buttons->button(QDialogButtonBox::Ok)->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.errorLabel->isVisible());
    EXPECT_TRUE(dialog.errorLabel->text().startsWith(c.says))
        << dialog.errorLabel->text().toStdString();
  }
  // Nothing refused is kept: a settings file with a bad value gives the defaults.
  TFreshSettings fresh;
  // Written straight to the store, past the dialog's own check of 1 to 3600.
  QSettings().setValue(QStringLiteral("check/timeoutSeconds"), 0);
  EXPECT_EQ(LoadWindowSettings(), TWindowSettings());
}

// ---- start-up ----------------------------------------------------------------------

TEST(StartUp, OpensWhatTheCommandLineNames) {
  const QString folder = fixturePath("");
  // Cleaned so that it can be compared: the argument with ./site/../site in it must end as this
  // same path.
  const QString page = QDir::cleanPath(fixturePath("site/index.htm"));
  struct Case {
    QStringList arguments;
    QString root;  // "" : none opened
    QString title;
    bool message;
  };
  const QString title = QStringLiteral("index.htm \u2014 Sitelark");
  // The same page is named by a relative path, one with dots, a full path and a file URL. The web
  // addresses open nothing and give a message, since fresh settings mean the classic rules; the
  // one in capitals shows that the case of the scheme does not matter.
  const Case cases[] = {
      {{}, QString(), kClassicCaption, false},
      {{QStringLiteral("site/index.htm")}, page, title, false},
      {{QStringLiteral("./site/../site/index.htm")}, page, title, false},
      {{page}, page, title, false},
      {{QUrl::fromLocalFile(page).toString()}, page, title, false},
      {{QStringLiteral("http://www.example.com/index.html")}, QString(), kClassicCaption, true},
      {{QStringLiteral("HTTPS://www.example.com/")}, QString(), kClassicCaption, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
    // Made anew for each case: the history is expected to hold exactly the one page, so nothing
    // may be left from the case before.
    TFreshSettings fresh;
    // The first argument is the program's own name, as on a real command line; folder is what
    // relative names are resolved against.
    const TStartUp start = StartUp(QStringList{QStringLiteral("sitelark")} + c.arguments, folder);
    ASSERT_NE(start.window, nullptr);
    TMainForm& form = *start.window;
    EXPECT_EQ(QString::fromStdString(form.WebView1()->RootPage()), c.root);
    EXPECT_EQ(form.windowTitle(), c.title);
    EXPECT_EQ(!start.message.isEmpty(), c.message) << start.message.toStdString();
    // The checks after this need a tree with a root, which these cases do not have.
    if (c.root.isEmpty()) {
      EXPECT_EQ(form.WebView1()->Items().Count(), 0);
      continue;
    }
    EXPECT_TRUE(form.WebView1()->Items().GetFirstNode()->Expanded());
    EXPECT_EQ(form.ComboBox1()->currentText(), c.root);  // recorded as Enter records it
    EXPECT_EQ(historyOf(form), QStringList{c.root});
    // Clear leaves no site shown: the classic caption again.
    form.Clear1()->trigger();
    EXPECT_EQ(form.windowTitle(), kClassicCaption);
  }
}

TEST(StartUp, HelpVersionAndWrongArgumentsEndWithoutAWindow) {
  struct Case {
    QStringList arguments;
    int exitCode;
    QString output;  // what it begins with
  };
  // Asking for help or the version ends with 0, and wrong arguments with 2. With page.htm and -v
  // together the version wins and the page is not opened.
  const Case cases[] = {
      {{QStringLiteral("--version")}, 0, QStringLiteral("Sitelark ")},
      {{QStringLiteral("--help")}, 0, QStringLiteral("Usage: ")},
      {{QStringLiteral("--help-all")}, 0, QStringLiteral("Usage: ")},
      {{QStringLiteral("page.htm"), QStringLiteral("-v")}, 0, QStringLiteral("Sitelark ")},
      {{QStringLiteral("--no-such-option")}, 2, QStringLiteral("Unknown option")},
      {{QStringLiteral("a.htm"), QStringLiteral("b.htm")},
       2,
       QStringLiteral("Name one page to open, not 2.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
    const QStringList arguments = QStringList{QStringLiteral("sitelark")} + c.arguments;
    const TStartUp start = StartUp(arguments, QString());
    EXPECT_EQ(start.window, nullptr);
    // Help and version are answered before any display is needed.
    EXPECT_EQ(AsksOnlyForText(arguments), c.exitCode == 0);
    EXPECT_EQ(start.exitCode, c.exitCode);
    EXPECT_TRUE(start.output.startsWith(c.output)) << start.output.toStdString();
  }
  const TStartUp help = StartUp({QStringLiteral("sitelark"), QStringLiteral("--help")}, QString());
  EXPECT_TRUE(help.output.contains(QStringLiteral("[FILE|URL]"))) << help.output.toStdString();
}

}  // namespace
