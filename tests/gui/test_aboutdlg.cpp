// The about dialog component and its box, driven headless while Execute runs the
// box's modal loop.

// Mouse actions enter through the window, as the windowing system's would, and
// arrive at once on every platform (on xcb a moved cursor reports back late).
#define QTEST_QPA_MOUSE_HANDLING

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <functional>

#include "Aboutdlg.h"
#include "Twabout.h"

namespace {

// Drives the box from inside its own modal loop. Execute does not return while the box is open, so
// ExecuteWhile starts its timers first, finds the box through this lookup and hands it to the
// test's callback, which has to close it. Checks on the result and the box's destruction follow
// after Execute returns. Tests of the version and build time texts need no box and call the
// functions directly. The lookup gives null until a visible about box is the active modal widget.
TtwAboutBox* ShownBox() {
  auto* box = qobject_cast<TtwAboutBox*>(QApplication::activeModalWidget());
  return box != nullptr && box->isVisible() ? box : nullptr;
}

// When timedOut is set, result says nothing about the case under test: the watchdog itself may
// have rejected the box.
struct ExecuteRun {
  bool result = false;
  QPointer<TtwAboutBox> box;  // the box seen while shown; null once destroyed
  bool timedOut = false;
};

// Runs Execute and, once the box is up, hands it to whileShown. A box still open
// after a few seconds is closed, so that a failing case cannot hang the run.
ExecuteRun ExecuteWhile(TAboutDlg& dlg, const std::function<void(TtwAboutBox&)>& whileShown) {
  ExecuteRun run;
  QTimer poll;
  poll.setInterval(5);
  // The timers are started before Execute and fire within its modal loop. The captured locals stay
  // valid because Execute returns before they go out of scope.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    TtwAboutBox* box = ShownBox();
    if (box == nullptr) return;
    // Stopped before the callback runs, since a callback may process events itself and a further
    // tick would then run it a second time on the same box.
    poll.stop();
    run.box = box;
    whileShown(*box);
  });
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    run.timedOut = true;
    // The box is looked up again rather than taken from run.box, so one that has already closed is
    // left alone.
    if (TtwAboutBox* box = ShownBox()) box->done(QDialog::Rejected);
  });
  poll.start();
  watchdog.start(5000);
  run.result = dlg.Execute();
  return run;
}

// Ends the modal loop with an accepted result. Texts wanted after Execute have to be copied out of
// the box before this call.
void CloseWithOk(TtwAboutBox& box) { QTest::mouseClick(box.OKButton, Qt::LeftButton); }

// Pins the locale for the time stamp texts and puts the old one back afterwards.
class LocaleScope {
 public:
  // FSaved is default constructed before this body runs, and a default constructed QLocale is a
  // copy of the current default. It therefore holds the old locale by the time setDefault replaces
  // it.
  explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
  ~LocaleScope() { QLocale::setDefault(FSaved); }

 private:
  QLocale FSaved;
};

// The two differ in every respect the time stamp shows: 5/17/20 1:45:30 PM here, 17.05.20 13:45:30
// in the German one.
const QLocale kUs(QLocale::English, QLocale::UnitedStates);
const QLocale kGerman(QLocale::German, QLocale::Germany);

}  // namespace

TEST(AboutDlg, ConstructorSetsDefaultsAndLivesWithItsOwner) {
  auto* owner = new QObject;
  // Held in a QPointer so that the test can see the owner's deletion take the component with it; a
  // plain pointer would dangle.
  QPointer<TAboutDlg> dlg = new TAboutDlg(owner);
  EXPECT_EQ(dlg->parent(), owner);
  EXPECT_EQ(dlg->Title(), QString());
  EXPECT_EQ(dlg->Copyright(), QStringLiteral("1996"));
  EXPECT_EQ(dlg->WebPage(), QStringLiteral(SITELARK_WEB_PAGE));
  EXPECT_FALSE(dlg->Designing());
  delete owner;
  EXPECT_TRUE(dlg.isNull());
}

TEST(AboutDlg, VersionStringFromCompiledInValue) {
  struct Row {
    const char* compiledIn;
    const char* expected;
  };
  const Row rows[] = {
      {nullptr, ""},
      {"0.9.0.0", "0.9.0.0"},
      {"1.2", "1.2.0.0"},
      {"01.002.0.0", "1.2.0.0"},
      {"65535.0.0.1", "65535.0.0.1"},
      {"", ""},
      {"65536.0.0.0", ""},
      {"1.2.3.4.5", ""},
      {"1..2.3", ""},
      {"1.2.x.0", ""},
      {"-1.0.0.0", ""},
      {" 1.0.0.0", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(VersionStringFrom(row.compiledIn), QString::fromLatin1(row.expected))
        << (row.compiledIn != nullptr ? row.compiledIn : "(none)");
  }
}

TEST(AboutDlg, VersionStringIsTheBuildsVersion) {
  TAboutDlg dlg(nullptr);
#ifdef SITELARK_VERSION
  // The expected number is written out here and again in ExecuteFillsInTheTexts, so a change of
  // the build's version has to be made in both places.
  EXPECT_EQ(dlg.GetVersionString(), QStringLiteral("0.9.0.0"));
#else
  EXPECT_EQ(dlg.GetVersionString(), QString());
#endif
}

// Seconds are rounded down to an even number, as 13:45:31 to 13:45:30 and 23:59:59 to 23:59:58. A
// time that comes out as midnight is left off, so 0:00:01 shows the date alone while 0:00:02 shows
// both.
TEST(AboutDlg, FileBuildTimeFollowsTheLocaleAtTwoSecondSteps) {
  struct Row {
    QLocale locale;
    QTime written;
    const char* expected;
  };
  const Row rows[] = {
      {kUs, QTime(0, 0, 0), "5/17/20"},
      {kUs, QTime(0, 0, 1), "5/17/20"},  // rounds down to midnight
      {kUs, QTime(0, 0, 2), "5/17/20 12:00:02 AM"},
      {kUs, QTime(13, 45, 31), "5/17/20 1:45:30 PM"},
      {kUs, QTime(23, 59, 59), "5/17/20 11:59:58 PM"},
      {kGerman, QTime(13, 45, 30), "17.05.20 13:45:30"},
      {kGerman, QTime(0, 0, 0), "17.05.20"},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString name = dir.filePath(QStringLiteral("program"));
  for (const Row& row : rows) {
    QFile file(name);
    // ReadWrite creates the file in the first round and reopens it in later ones; setFileTime
    // needs it open.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2020, 5, 17), row.written),
                                 QFileDevice::FileModificationTime));
    file.close();
    // FileBuildTime takes no locale argument, so the row's locale reaches it as the default. The
    // scope ends with each round, which keeps one row's locale out of the next.
    LocaleScope locale(row.locale);
    EXPECT_EQ(FileBuildTime(name), QString::fromLatin1(row.expected))
        << row.locale.name().toStdString() << ' ' << row.written.toString().toStdString();
  }
  EXPECT_EQ(FileBuildTime(dir.filePath(QStringLiteral("missing"))), QString());
}

TEST(AboutDlg, BuildTimeIsTheProgramFilesOrFixedInDesignMode) {
  LocaleScope locale(kUs);
  TAboutDlg dlg(nullptr);
  const QString program = FileBuildTime(QCoreApplication::applicationFilePath());
  // Without this check two empty strings would compare equal below and the test would pass with no
  // build time at all.
  EXPECT_FALSE(program.isEmpty());
  EXPECT_EQ(dlg.GetBuildTime(), program);
  dlg.SetDesigning(true);
  // The design mode text is fixed, but it is compared here with the US locale pinned.
  EXPECT_EQ(dlg.GetBuildTime(), QStringLiteral("12/31/99 12:59:58 PM"));
}

TEST(AboutBox, ExecuteFillsInTheTexts) {
  struct Row {
    const char* title;
    bool designing;
    const char* nameLine;
  };
  const Row rows[] = {
#ifdef SITELARK_VERSION
      {"", false, " version 0.9.0.0"},
      {"Sitelark", true, "Sitelark version 0.9.0.0"},
#else
      {"", false, " version "},
      {"Sitelark", true, "Sitelark version "},
#endif
  };
  for (const Row& row : rows) {
    TAboutDlg dlg(nullptr);
    dlg.SetTitle(QString::fromLatin1(row.title));
    dlg.SetCopyright(QStringLiteral("1998"));
    dlg.SetWebPage(QStringLiteral("https://example.test/about/"));
    dlg.SetDesigning(row.designing);
    // Copies taken while the box is up: it is destroyed by the time Execute returns, and its
    // labels with it.
    QString nameLine, copyright, timeStamp, webPage;
    const ExecuteRun run = ExecuteWhile(dlg, [&](TtwAboutBox& box) {
      nameLine = box.ProductName->text();
      copyright = box.Copyright->text();
      timeStamp = box.TimeStamp->text();
      webPage = box.WebPage->text();
      CloseWithOk(box);
    });
    // After a timeout the copies may never have been filled in, so comparing them would only add
    // noise.
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(nameLine, QString::fromLatin1(row.nameLine));
    EXPECT_EQ(copyright, QStringLiteral("1998 Tarrowind Software"));
    EXPECT_EQ(timeStamp, dlg.GetBuildTime());
    EXPECT_EQ(webPage, QStringLiteral("https://example.test/about/"));
  }
}

TEST(AboutBox, LayoutAsDesigned) {
  TAboutDlg dlg(nullptr);
  const ExecuteRun run = ExecuteWhile(dlg, [&](TtwAboutBox& box) {
    EXPECT_EQ(box.windowTitle(), QStringLiteral("About"));
    EXPECT_EQ(box.size(), QSize(336, 235));
    // Equal limits mean that the user cannot resize the box.
    EXPECT_EQ(box.minimumSize(), box.maximumSize());
    EXPECT_EQ(box.focusWidget(), box.OKButton);
    EXPECT_TRUE(box.OKButton->isDefault());
    EXPECT_EQ(box.OKButton->text(), QStringLiteral("OK"));
    EXPECT_FALSE(box.OKButton->icon().isNull());
    const struct {
      QWidget* part;
      QRect geometry;
    } parts[] = {
        {box.Panel1, {8, 4, 321, 198}},        {box.OKButton, {129, 206, 77, 27}},
        {box.Image1, {13, 8, 294, 134}},       {box.Label1, {6, 142, 57, 15}},
        {box.ProductName, {70, 142, 247, 15}}, {box.Label3, {6, 155, 57, 15}},
        {box.Copyright, {70, 155, 247, 15}},   {box.Label2, {6, 168, 57, 15}},
        {box.TimeStamp, {70, 168, 247, 15}},
    };
    for (const auto& p : parts) {
      EXPECT_EQ(p.part->geometry(), p.geometry) << p.part->objectName().toStdString();
    }
    // The address takes the width of its text and stays inside the bevels.
    EXPECT_EQ(box.WebPage->pos(), QPoint(70, 181));
    EXPECT_GE(box.WebPage->width(),
              box.WebPage->fontMetrics().horizontalAdvance(box.WebPage->text()));
    // right() is the last column inside the label. The panel is 321 wide, so the limit is 318 and
    // columns 319 and 320 stay free; starting at 70, the address may be at most 249 wide.
    EXPECT_LE(box.WebPage->geometry().right(), box.Panel1->width() - 3);
    EXPECT_TRUE(box.WebPage->font().underline());
    EXPECT_EQ(box.WebPage->palette().color(QPalette::WindowText), QColor(Qt::blue));
    // The logo comes from the resources, drawn at its full size.
    const QImage logo = box.Image1->pixmap().toImage();
    // The device independent size divides out the pixel ratio, so the check also holds on a scaled
    // screen, where the image has more pixels.
    EXPECT_EQ(logo.deviceIndependentSize().toSize(), QSize(294, 134));
    int drawn = 0;
    for (int y = 0; y < logo.height(); ++y) {
      for (int x = 0; x < logo.width(); ++x) drawn += logo.pixelColor(x, y).alpha() != 0 ? 1 : 0;
    }
    // Guards against a blank picture of the right size. At a pixel ratio of 1 the image has 294 *
    // 134 = 39396 pixels, and more than 3939 of them must not be fully transparent.
    EXPECT_GT(drawn, logo.width() * logo.height() / 10);
    // Every fixed-size caption and text fits its label.
    for (QLabel* label :
         {box.Label1, box.Label2, box.Label3, box.ProductName, box.Copyright, box.TimeStamp}) {
      EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
          << label->text().toStdString();
    }
    CloseWithOk(box);
  });
  EXPECT_FALSE(run.timedOut);
}

TEST(AboutBox, ClosingGivesTheResultAndDestroysTheBox) {
  struct Row {
    const char* how;
    std::function<void(TtwAboutBox&)> close;
    bool expected;
  };
  auto key = [](Qt::Key k) {
    // The key goes to whatever has the focus, which on opening is the OK button. k is captured by
    // value because the returned function outlives this call.
    return [k](TtwAboutBox& box) { QTest::keyClick(box.focusWidget(), k); };
  };
  const Row rows[] = {
      {"OK button", CloseWithOk, true},
      {"Enter", key(Qt::Key_Return), true},
      {"keypad Enter", key(Qt::Key_Enter), true},
      {"close control", [](TtwAboutBox& box) { box.windowHandle()->close(); }, false},
  };
  // One component serves all rows, so the test also shows that Execute can be called again after
  // either result.
  TAboutDlg dlg(nullptr);
  for (const Row& row : rows) {
    const ExecuteRun run = ExecuteWhile(dlg, row.close);
    EXPECT_FALSE(run.timedOut) << row.how;
    EXPECT_EQ(run.result, row.expected) << row.how;
    EXPECT_TRUE(run.box.isNull()) << row.how << ": the box outlived Execute";
  }
}

TEST(AboutBox, SitsModalOverItsOwnersWindowAtTheScreenCentre) {
  QWidget window;
  // The owner is a child widget, not the window itself, so the parent check below proves that the
  // box attaches to the top-level window.
  auto* holder = new QWidget(&window);
  window.show();
  TAboutDlg dlg(holder);
  const ExecuteRun run = ExecuteWhile(dlg, [&](TtwAboutBox& box) {
    EXPECT_EQ(box.parentWidget(), &window);
    EXPECT_TRUE(box.isModal());
    // Give or take the frame the windowing system puts around it.
    const QPoint offCentre = box.geometry().center() - box.screen()->availableGeometry().center();
    EXPECT_LE(offCentre.manhattanLength(), 8);
    CloseWithOk(box);
  });
  EXPECT_FALSE(run.timedOut);
  EXPECT_TRUE(run.result);
  EXPECT_TRUE(window.findChildren<TtwAboutBox*>().isEmpty());
}

// Escape closes the box as Cancel would, wherever the focus is in it.
TEST(AboutBox, EscapeClosesTheBox) {
  for (const bool onButton : {true, false}) {
    SCOPED_TRACE(onButton ? "Escape on the OK button" : "Escape on the box");
    TAboutDlg dlg(nullptr);
    const ExecuteRun run = ExecuteWhile(dlg, [&](TtwAboutBox& box) {
      QTest::keyClick(onButton ? static_cast<QWidget*>(box.OKButton) : &box, Qt::Key_Escape);
    });
    EXPECT_FALSE(run.timedOut);
    EXPECT_FALSE(run.result);
    EXPECT_TRUE(run.box.isNull());
  }
}

// The steps return to the address before each of the other parts, so that these are entered with
// the hand showing. The logo is entered once from the address and once from a caption, and keeps
// the hand in the first case and its absence in the second.
TEST(AboutBox, PointerIsAHandOnlyOverTheAddress) {
  enum Target { Address, Logo, Caption, Text, Panel, Button, Face };
  struct Step {
    Target target;
    bool hand;
  };
  // The logo has no say: over it the pointer keeps the shape it came with.
  const Step steps[] = {
      {Address, true}, {Logo, true},    {Caption, false}, {Logo, false},   {Address, true},
      {Text, false},   {Address, true}, {Panel, false},   {Address, true}, {Button, false},
      {Address, true}, {Face, false},   {Address, true},
  };
  TAboutDlg dlg(nullptr);
  const ExecuteRun run = ExecuteWhile(dlg, [&](TtwAboutBox& box) {
    for (const Step& step : steps) {
      switch (step.target) {
        case Address:
          QTest::mouseMove(box.WebPage);
          break;
        case Logo:
          QTest::mouseMove(box.Image1);
          break;
        case Caption:
          QTest::mouseMove(box.Label3);
          break;
        case Text:
          QTest::mouseMove(box.TimeStamp);
          break;
        case Panel:
          // A bare spot of the panel: the labels from 142 to 183 end above it, and the address
          // starts far to its left.
          QTest::mouseMove(box.Panel1, QPoint(300, 190));
          break;
        case Button:
          QTest::mouseMove(box.OKButton);
          break;
        case Face:
          // Below the panel, which ends at 202, and left of the button, which starts at 129, so
          // the box itself gets the move.
          QTest::mouseMove(&box, QPoint(20, 220));
          break;
      }
      const QCursor* cursor = QGuiApplication::overrideCursor();
      const bool hand = cursor != nullptr && cursor->shape() == Qt::PointingHandCursor;
      EXPECT_EQ(hand, step.hand) << "step target " << step.target;
      EXPECT_TRUE(cursor == nullptr || hand) << "only the hand is ever set";
    }
    CloseWithOk(box);  // with the hand still shown
  });
  EXPECT_FALSE(run.timedOut);
  // Override cursors form a stack, and null means that it is empty. The last step left the hand
  // on, so closing the box has to take it off.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the hand outlived the box";
}

namespace {
// Stands in for the desktop's browser.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  // Called by name through the meta-object, so the name must match the string given to
  // setUrlHandler, and it has to remain a slot.
  void open(const QUrl& url) { opened.append(url); }
};
}  // namespace

TEST(AboutBox, ClickingTheAddressOpensItAndKeepsTheBox) {
  UrlRecorder browser;
  // Handlers are registered per scheme; the address set below uses https and so arrives here
  // instead of at a real browser.
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
  TAboutDlg dlg(nullptr);
  dlg.SetWebPage(QStringLiteral("https://example.test/sitelark/"));
  bool openAfterClick = false;
  const ExecuteRun run = ExecuteWhile(dlg, [&](TtwAboutBox& box) {
    QTest::mouseClick(box.WebPage, Qt::LeftButton);
    // A click on an ordinary label must open nothing: the list compared at the end holds the
    // address exactly once.
    QTest::mouseClick(box.ProductName, Qt::LeftButton);
    // Lets anything the clicks have queued take effect before the box's visibility is read.
    QCoreApplication::processEvents();
    openAfterClick = box.isVisible();
    CloseWithOk(box);
  });
  // Removed while browser still exists, so that no later test can reach a destroyed handler.
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  EXPECT_FALSE(run.timedOut);
  EXPECT_TRUE(openAfterClick);
  EXPECT_TRUE(run.result);
  EXPECT_EQ(browser.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.test/sitelark/"))});
}

#include "test_aboutdlg.moc"
