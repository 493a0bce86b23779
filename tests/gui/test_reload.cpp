// File > Reload: the site read again from disk, the nodes that were open opened
// again by the way to them and the selection kept, where they still exist.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>

#include "WindowFixture.h"

namespace {

void writePage(const QString& name, const std::string& text) {
  QFile file(name);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name.toStdString();
  file.write(QByteArray::fromStdString(text));
}

std::string links(std::initializer_list<const char*> targets) {
  std::string page = "<HTML><BODY>\n";
  for (const char* target : targets) page += std::string("<A HREF=\"") + target + "\">x</A>\n";
  return page + "</BODY></HTML>\n";
}

TEST(Reload, KeepsWhatWasOpenAndReadsEditedPages) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("docs")));
  const QString index = dir.filePath(QStringLiteral("index.htm"));
  // The same page linked twice: the second of them is the one opened.
  writePage(index, links({"a.htm", "docs/guide.htm", "docs/guide.htm"}));
  writePage(dir.filePath(QStringLiteral("a.htm")), links({}));
  writePage(dir.filePath(QStringLiteral("docs/guide.htm")), links({"../index.htm", "boots.htm"}));
  writePage(dir.filePath(QStringLiteral("docs/boots.htm")), links({"../a.htm"}));

  WindowFixture w;
  w.typeAddress(index);
  w.open(w.at({2}));
  w.open(w.at({2, 0}));
  w.select(w.at({2, 1}));
  ASSERT_TRUE(w.root()->Item(2)->Item(0)->Expanded());
  ASSERT_EQ(w.web()->Selected(), w.root()->Item(2)->Item(1));

  // A link put before the others on disk: the nodes move down, the ways to
  // them by their texts still hold.
  writePage(dir.filePath(QStringLiteral("docs/guide.htm")),
            links({"new.htm", "../index.htm", "boots.htm"}));
  w.form.FileReloadItem()->trigger();
  // The levels are opened again in the background, one after the other.
  ASSERT_TRUE(waitFor([&] { return !w.form.ExpansionRunning(); }, 120000));
  TTreeNode* root = w.root();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->Count(), 3);
  TTreeNode* guide = root->Item(2);
  EXPECT_FALSE(root->Item(1)->Expanded());
  ASSERT_TRUE(guide->Expanded());
  ASSERT_EQ(guide->Count(), 3);
  EXPECT_EQ(guide->Item(0)->Text(), "new.htm");
  EXPECT_EQ(guide->Item(0)->State(), TLinkState::Broken);
  EXPECT_TRUE(guide->Item(1)->Expanded());
  EXPECT_FALSE(guide->Item(2)->Expanded());
  // The view shows what the core opened, and the selection where it was.
  EXPECT_TRUE(w.view()->isExpanded(w.at({2})));
  EXPECT_TRUE(w.view()->isExpanded(w.at({2, 1})));
  EXPECT_FALSE(w.view()->isExpanded(w.at({1})));
  EXPECT_EQ(w.web()->Selected(), guide->Item(2));
  EXPECT_EQ(w.view()->currentIndex(), w.at({2, 2}));
  EXPECT_EQ(w.form.StatusPanelText(1),
            QStringLiteral("Total Links: %1").arg(w.web()->VisibleCount()));
  EXPECT_EQ(w.broken(), QStringLiteral("Broken Links: %1").arg(w.web()->BrokenCount()));

  // The page that was open is linked once now: its way is gone, the selection
  // falls back to what is left of the way to it.
  writePage(index, links({"a.htm", "docs/guide.htm"}));
  w.form.FileReloadItem()->trigger();
  ASSERT_TRUE(waitFor([&] { return !w.form.ExpansionRunning(); }, 120000));
  root = w.root();
  ASSERT_EQ(root->Count(), 2);
  EXPECT_TRUE(root->Expanded());
  EXPECT_FALSE(root->Item(1)->Expanded());
  EXPECT_EQ(w.web()->Selected(), root);
}

// Reload with no site open does nothing; a cleared tree is read again.
TEST(Reload, WithoutASiteDoesNothing) {
  WindowFixture w;
  w.form.FileReloadItem()->trigger();
  EXPECT_EQ(w.web()->Items().Count(), 0);
  EXPECT_TRUE(w.form.StatusPanelText(1).isEmpty());
}

}  // namespace
