// Every broken node says why, the root included: missing, a directory, no
// permission (for the file or for a folder on the way), and a root not read
// to its end. The tree's tooltip, the Broken Links panel and, after an open,
// the status bar say it, under both rule sets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <vector>

#include "BrokenLinksModel.h"
#include "BrokenLinksPanel.h"
#include "NodeToolTip.h"
#include "UiHooks.h"
#include "WindowFixture.h"

namespace {

bool writePage(const QString& path, const QByteArray& text) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// A site in a temp dir: a page, a directory, a page without read permission
// and a folder without any, with a page in it; index.htm links to each and to
// a missing page. The permissions are given back before the dir goes.
struct ReasonSite {
  QTemporaryDir dir;
  ReasonSite() {
    const QDir d(dir.path());
    EXPECT_TRUE(d.mkdir(QStringLiteral("sub")));
    EXPECT_TRUE(d.mkdir(QStringLiteral("locked")));
    EXPECT_TRUE(writePage(path("locked/page.htm"), "<P>behind a lock</P>\n"));
    EXPECT_TRUE(writePage(path("secret.htm"), "<P>secret</P>\n"));
    EXPECT_TRUE(writePage(path("index.htm"),
                          "<A HREF=\"gone.htm\">1</A><A HREF=\"sub/\">2</A>"
                          "<A HREF=\"secret.htm\">3</A><A HREF=\"locked/page.htm\">4</A>\n"));
    QFile failing(fixturePath("failing.htm"));
    EXPECT_TRUE(failing.open(QIODevice::ReadOnly));
    EXPECT_TRUE(writePage(path("failing.htm"), failing.readAll()));
    EXPECT_EQ(::chmod(path("secret.htm").toLocal8Bit().constData(), 0), 0);
    EXPECT_EQ(::chmod(path("locked").toLocal8Bit().constData(), 0), 0);
  }
  ~ReasonSite() { ::chmod(path("locked").toLocal8Bit().constData(), 0700); }
  QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

// Answers error boxes with OK.
struct BoxCloser {
  QTimer timer;
  BoxCloser() {
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
        box->button(QMessageBox::Ok)->click();
    });
    timer.start();
  }
};

struct Row {
  const char* root;  // opened as the root page
  int child;         // -1: the root is the node; else its link at that row
  const char* classic;
  const char* web;  // "" when the node is found under these rules
};

// Opens each row's root under both rule sets and reads what the window says
// about the node.
void expectReasons(const std::vector<Row>& rows) {
  InstallMessageBoxHook([](const std::string&, const std::string&) {});
  BoxCloser boxes;
  ReasonSite site;
  for (const bool web : {false, true}) {
    WindowFixture w;
    if (web) w.form.WebLinkRulesItem()->trigger();
    for (const Row& row : rows) {
      const QString expected = QString::fromLatin1(web ? row.web : row.classic);
      SCOPED_TRACE(std::string(web ? "web rules, " : "classic rules, ") + row.root + " " +
                   std::to_string(row.child));
      w.typeAddress(site.path(row.root));
      TTreeNode* node = row.child < 0 ? w.root() : w.root()->Item(row.child);
      ASSERT_NE(node, nullptr);
      const TLinkVerdict verdict = w.web()->VerdictOf(node);
      const QString tip = NodeToolTip(*w.web(), node);
      TBrokenLinksModel* panel = w.form.BrokenLinksPanel()->Model();
      panel->Flush();
      const int listed = panel->RowOf(node);
      const QString status = w.form.StatusPanelText(0);
      if (expected.isEmpty()) {
        EXPECT_NE(verdict.state, TLinkState::Broken);
        EXPECT_EQ(listed, -1);
        if (row.child < 0) {
          EXPECT_EQ(status, QString());
        }
        continue;
      }
      if (verdict.state == TLinkState::Broken) {
        EXPECT_TRUE(tip.endsWith(QStringLiteral("Page link, broken: ") + expected))
            << tip.toStdString();
        ASSERT_GE(listed, 0);
        EXPECT_EQ(panel->data(panel->index(listed, TBrokenLinksModel::reasonColumn)).toString(),
                  expected);
        if (row.child < 0) {
          EXPECT_EQ(status, QStringLiteral("Root page broken: ") + expected);
        }
      } else {  // read, but not to its end
        EXPECT_TRUE(tip.endsWith(QStringLiteral("Page link, found: ") + expected))
            << tip.toStdString();
        EXPECT_EQ(status, QStringLiteral("Root page not read to its end: ") + expected);
      }
      if (row.child >= 0) {
        EXPECT_EQ(status, QString());
      }
    }
  }
  InstallMessageBoxHook({});
}

// These fail for every user, root included.
TEST(BrokenReasons, MissingADirectoryAndAPageNotReadToItsEnd) {
  expectReasons({
      {"missing.htm", -1, "not found", "not found"},
      {"sub", -1, "is a directory", "is a directory"},
      {"index.htm", 0, "not found", "not found"},
      // The web rules take a directory for its index page, which is missing.
      {"index.htm", 1, "is a directory", "not found"},
      // The classic rules read a page through a buffer a line must fit.
      {"failing.htm", -1, "Line too long on line 6", ""},
      // A root read well takes the last root's message away.
      {"index.htm", -1, "", ""},
  });
}

TEST(BrokenReasons, NoPermissionForThePageOrItsFolder) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "running as root (euid 0), which may read every file and folder: no "
                    "permission can be denied; ReasonCodes.FileErrorsNameTheirReason holds "
                    "the mapping from EACCES";
  expectReasons({
      {"secret.htm", -1, "permission denied", "permission denied"},
      {"locked/page.htm", -1, "permission denied", "permission denied"},
      {"index.htm", 2, "permission denied", "permission denied"},
      {"index.htm", 3, "permission denied", "permission denied"},
  });
}

}  // namespace
