// A site served over HTTP opened in the window: File > Open Address (Ctrl+L)
// takes the address into the address box, the web rules fetch the pages from
// a real server on 127.0.0.1 in the background, the classic rules refuse it.
#include <gtest/gtest.h>

#include <QMessageBox>

#include "../core/TestHttpServer.h"
#include "WindowFixture.h"

namespace {

const std::string kServed = std::string(SITELARK_TEST_DATA) + "/served";

// The text of the first message box that comes up, answered with Enter.
struct FirstBox {
  QString text;
  QTimer timer;
  FirstBox() {
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      if (text.isEmpty()) text = box->text();
      QTest::keyClick(box, Qt::Key_Return);
    });
    timer.start();
  }
};

// The child of node whose link text is text, or null.
TTreeNode* childNamed(TTreeNode* node, const std::string& text) {
  for (int i = 0; i < node->Count(); ++i)
    if (node->Item(i)->Text() == text) return node->Item(i);
  return nullptr;
}

TEST(ServedSite, OpenAddressFetchesThePagesWithTheWebRules) {
  TestHttpServer server;
  server.ServeDirectory("/", kServed);
  WindowFixture f;
  f.form.WebLinkRulesItem()->trigger();
  ASSERT_TRUE(f.form.WebLinkRulesItem()->isChecked());
  f.form.ComboBox1()->lineEdit()->setText(QStringLiteral("typed before"));
  f.view()->setFocus();
  QTest::keyClick(f.view(), Qt::Key_L, Qt::ControlModifier);
  QLineEdit* edit = f.form.ComboBox1()->lineEdit();
  ASSERT_TRUE(edit->hasFocus());
  EXPECT_EQ(edit->selectedText(), QStringLiteral("typed before"));
  QTest::keyClicks(edit, QString::fromStdString(server.Url("/site/index.html")));
  QTest::keyClick(edit, Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return !f.form.ExpansionRunning(); }, 120000));
  QCoreApplication::processEvents();

  TTreeNode* root = f.root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->State(), TLinkState::Found);
  TTreeNode* a = childNamed(root, "a.html");
  TTreeNode* missing = childNamed(root, "missing.html");
  ASSERT_TRUE(a && missing);
  EXPECT_EQ(a->State(), TLinkState::Found);
  EXPECT_EQ(a->Kind(), TLinkKind::Page);
  EXPECT_EQ(missing->State(), TLinkState::Broken);
  EXPECT_EQ(f.web()->VerdictOf(missing).text, "HTTP 404");
  EXPECT_EQ(f.web()->VerdictOf(childNamed(root, "private/p.html")).text,
            "disallowed by robots.txt");
  // Read one level ahead, as on disk: a.html's own links are in already.
  EXPECT_NE(childNamed(a, "gone-from-a.html"), nullptr);
  EXPECT_EQ(server.Hits("/site/never-read.html"), 0);
  EXPECT_NE(f.broken(), QStringLiteral("Broken Links: 0"));

  // Opening a.html reads the pages of its links, shown elsewhere already:
  // each address is fetched once for the tree.
  f.open(f.model()->index(a->Index(), 0, f.at({})));
  ASSERT_TRUE(waitFor([&] { return !f.form.ExpansionRunning(); }, 120000));
  EXPECT_TRUE(a->Expanded());
  EXPECT_NE(childNamed(childNamed(a, "sub/b.html"), "c.html"), nullptr);
  for (const char* path : {"/site/index.html", "/site/sub/b.html", "/site/a.html"})
    EXPECT_EQ(server.Hits(path), 1) << path;
  // A new tree asks again.
  f.form.FileReloadItem()->trigger();
  ASSERT_TRUE(waitFor([&] { return !f.form.ExpansionRunning(); }, 120000));
  EXPECT_EQ(server.Hits("/site/index.html"), 2);
}

TEST(ServedSite, TheClassicRulesRefuseTheAddressWithAMessage) {
  TestHttpServer server;
  server.ServeDirectory("/", kServed);
  FirstBox box;
  WindowFixture f;
  ASSERT_FALSE(f.form.WebLinkRulesItem()->isChecked());
  f.typeAddress(QString::fromStdString(server.Url("/site/index.html")));
  EXPECT_TRUE(waitFor([&] { return !box.text.isEmpty(); }));
  EXPECT_TRUE(box.text.contains(QStringLiteral("The classic rules read a site on disk only")))
      << box.text.toStdString();
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
