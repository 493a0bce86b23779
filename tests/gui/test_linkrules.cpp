// Tools > Web Link Rules: the window starts with the classic rules; the item
// switches the rules and opens the current root page again.
#include <gtest/gtest.h>

#include <QAction>

#include "WindowFixture.h"

namespace {

const QString kWebSite = QStringLiteral(SITELARK_TEST_DATA "/web/site/index.html");
const QString kHttpFolder = QStringLiteral(SITELARK_TEST_DATA "/web/http/news/index.html");

// The texts of the rows under the root, as the window shows them.
QStringList shownRows(WindowFixture& w) {
  QStringList rows;
  const QModelIndex root = w.model()->index(0, 0);
  for (int row = 0; row < w.model()->rowCount(root); ++row)
    rows << w.model()->index(row, 0, root).data().toString();
  return rows;
}

TEST(WebLinkRules, OffAtStartAndSwitchingReopensTheRoot) {
  WindowFixture w;
  QAction* item = w.form.WebLinkRulesItem();
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->isCheckable());
  EXPECT_FALSE(item->isChecked());

  // Classic: whatever follows HREF=, in file notation; the script's text
  // counts, the image's srcset does not.
  w.typeAddress(kWebSite);
  const QStringList classic = shownRows(w);
  EXPECT_TRUE(classic.contains(QStringLiteral("written-by-script.html")));
  EXPECT_FALSE(classic.contains(QStringLiteral("img/missing.png")));
  EXPECT_EQ(w.broken(), QStringLiteral("Broken Links: %1").arg(w.web()->BrokenCount()));

  item->trigger();  // on: the same root is read again, as a browser reads it
  EXPECT_TRUE(item->isChecked());
  EXPECT_EQ(w.web()->RootPage(), kWebSite.toStdString());
  const QStringList web = shownRows(w);
  EXPECT_FALSE(web.contains(QStringLiteral("written-by-script.html")));
  EXPECT_TRUE(web.contains(QStringLiteral("img/missing.png")));
  EXPECT_TRUE(web.contains(QStringLiteral("#gone")));
  // missing.html, img/missing.png, #gone, sub/page.html#nope.
  EXPECT_EQ(w.broken(), QStringLiteral("Broken Links: 4"));

  item->trigger();  // off again: the classic tree comes back
  EXPECT_FALSE(item->isChecked());
  EXPECT_EQ(shownRows(w), classic);
}

TEST(WebLinkRules, ASiteUnderAFolderNamedHttpMapsUnderTheWebRules) {
  WindowFixture w;
  w.typeAddress(kHttpFolder);
  // The classic rules take the root for a web link: it never opens.
  EXPECT_FALSE(w.view()->isExpanded(w.model()->index(0, 0)));
  w.form.WebLinkRulesItem()->trigger();
  EXPECT_TRUE(w.view()->isExpanded(w.model()->index(0, 0)));
  EXPECT_EQ(shownRows(w), QStringList{QStringLiteral("page.html")});
  EXPECT_EQ(w.broken(), QStringLiteral("Broken Links: 0"));
}

TEST(WebLinkRules, SwitchingWithNoRootPageOpensNothing) {
  WindowFixture w;
  w.form.WebLinkRulesItem()->trigger();
  EXPECT_EQ(w.web()->Items().Count(), 0);
  EXPECT_EQ(w.model()->rowCount(), 0);
}

}  // namespace
