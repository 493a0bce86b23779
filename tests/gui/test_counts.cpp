// The status bar's two counts describe one thing, the tree as the user sees
// it: links under a closed node count neither as links nor as broken links.
// They follow every change, also a scan that failed half way and each result
// of a check, not only the ends of commands.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <string>

#include "../core/TestHttpServer.h"
#include "UiHooks.h"
#include "WindowFixture.h"

namespace {

bool writePage(const QString& path, const QByteArray& text) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// A site in a temp dir: index.htm links to part.htm, to a missing page and to
// three web links on a server on 127.0.0.1; part.htm links to a page whose
// reading fails, then to a missing page and to a page, neither read then.
struct CountsSite {
  TestHttpServer server;
  QTemporaryDir dir;
  QString index;
  CountsSite() {
    std::string page = "<A HREF=\"part.htm\">p</A><A HREF=\"missing.htm\">m</A>\n";
    for (const char* path : {"/gone.htm", "/hang.htm", "/nf0.htm"})
      page += "<A HREF=\"" + server.Url(path) + "\">x</A>\n";
    index = dir.filePath(QStringLiteral("index.htm"));
    EXPECT_TRUE(writePage(index, QByteArray::fromStdString(page)));
    EXPECT_TRUE(writePage(dir.filePath(QStringLiteral("part.htm")),
                          "<A HREF=\"failing.htm\">f</A><A HREF=\"gone.htm\">g</A>"
                          "<A HREF=\"later.htm\">l</A>\n"));
    QFile failing(fixturePath("failing.htm"));
    EXPECT_TRUE(failing.open(QIODevice::ReadOnly));
    EXPECT_TRUE(writePage(dir.filePath(QStringLiteral("failing.htm")), failing.readAll()));
    EXPECT_TRUE(writePage(dir.filePath(QStringLiteral("later.htm")), "<P>later</P>\n"));
  }
};

// Answers error boxes with OK and counts them.
struct BoxCloser {
  int boxes = 0;
  QTimer timer;
  BoxCloser() {
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        ++boxes;
        box->button(QMessageBox::Ok)->click();
      }
    });
    timer.start();
  }
};

TEST(StatusCounts, CountTheTreeAsShownAfterEveryChange) {
  struct Case {
    const char* name;
    std::function<void(WindowFixture&, CountsSite&)> run;
    int total;
    int broken;
    int brokenInTree;  // visible or not
  };
  auto open = [](WindowFixture& w, CountsSite& site) { w.typeAddress(site.index); };
  auto openPart = [open](WindowFixture& w, CountsSite& site) {
    open(w, site);
    BoxCloser closer;
    w.open(w.at({0}));  // reading failing.htm fails: one box
    EXPECT_EQ(closer.boxes, 1);
  };
  // A pass with one request at a time and no handler at its end: only the
  // refresh after each result can show what it found.
  auto check = [open](WindowFixture& w, CountsSite& site) {
    open(w, site);
    TRemoteCheckSettings settings;
    settings.maxParallel = 1;
    settings.requestTimeoutMs = 30000;
    w.web()->SetRemoteCheckSettings(settings);
    w.web()->AfterRemoteCheck = nullptr;
    w.form.CheckLinks1()->trigger();
  };
  const Case cases[] = {
      {"opened", open, 6, 1, 1},
      // No scan ended well, so no event told of the rows now shown.
      {"a page fails while its node opens", openPart, 9, 1, 1},
      {"collapse all hides the missing page",
       [openPart](WindowFixture& w, CountsSite& site) {
         openPart(w, site);
         w.form.Collapse1()->trigger();
       },
       1, 0, 1},
      {"after the first result, the pass waiting for the second",
       [check](WindowFixture& w, CountsSite& site) {
         check(w, site);
         ASSERT_TRUE(waitFor([&] { return w.broken() == QStringLiteral("Broken Links: 2"); }))
             << w.broken().toStdString();
         EXPECT_TRUE(w.web()->RemoteCheckRunning());
       },
       6, 2, 2},
      {"after the last result",
       [check](WindowFixture& w, CountsSite& site) {
         check(w, site);
         ASSERT_TRUE(waitFor([&] { return w.broken() == QStringLiteral("Broken Links: 2"); }));
         site.server.ReleaseHung();  // no answer: broken, as its name says a page
         ASSERT_TRUE(waitFor([&] { return !w.web()->RemoteCheckRunning(); }));
       },
       6, 4, 4},
  };
  InstallMessageBoxHook([](const std::string&, const std::string&) {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountsSite site;
    WindowFixture w;
    c.run(w, site);
    QCoreApplication::processEvents();  // the refresh comes a turn after a change
    EXPECT_EQ(w.form.StatusPanelText(1), QStringLiteral("Total Links: %1").arg(c.total));
    EXPECT_EQ(w.broken(), QStringLiteral("Broken Links: %1").arg(c.broken));
    EXPECT_EQ(w.web()->BrokenCount(), c.brokenInTree);
    w.web()->CancelRemoteCheck();
  }
  InstallMessageBoxHook({});
}

// The captions stay as they are; the tooltips say what is counted.
TEST(StatusCounts, TooltipsSayWhatIsCounted) {
  WindowFixture w;
  w.typeAddress(fixturePath("site/index.htm"));
  EXPECT_EQ(w.form.StatusPanelText(1), QStringLiteral("Total Links: 9"));
  EXPECT_EQ(w.form.StatusPanelText(2), QStringLiteral("Broken Links: 1"));
  EXPECT_TRUE(w.form.StatusPanel(1)->toolTip().contains(QStringLiteral("under closed nodes")));
  EXPECT_TRUE(w.form.StatusPanel(2)->toolTip().contains(QStringLiteral("under closed nodes")));
}

}  // namespace
