// The find bar: typing narrows the tree's rows to the matching nodes and their
// parents, "Broken only" to broken nodes; Escape shows the tree as it was. No
// node is ever opened or read for a find.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QStyledItemDelegate>

#include "FindBar.h"
#include "FindFilter.h"
#include "WindowFixture.h"

namespace {

struct FindWindow : WindowFixture {
  int expansions = 0;  // the core's may-expand step, asked
  FindWindow() {
    typeAddress(fixturePath("site/index.htm"));
    open(at({1}));  // docs/guide.htm open; about.htm closed, its links read ahead
    web()->OnExpanding = [this](TTreeView*, TTreeNode*, bool&) { ++expansions; };
  }
  TFindBar* bar() { return form.FindBar(); }
  // The texts of the rows on show, in tree order, greyed ones in brackets.
  QStringList shown(const QModelIndex& parent = {}) {
    QStringList rows;
    for (int row = 0; row < model()->rowCount(parent); ++row) {
      const QModelIndex index = model()->index(row, 0, parent);
      if (view()->isRowHidden(row, parent)) continue;
      const QString text = index.data().toString();
      rows << (bar()->Filter()->IsGreyed(model()->NodeFromIndex(index))
                   ? QStringLiteral("[%1]").arg(text)
                   : text);
      rows << shown(index);
    }
    return rows;
  }
};

TEST(FindBar, NodeMatchesEveryWordIgnoringCase) {
  FindWindow w;
  const TTreeNode& web = *w.root()->Item(3);  // http:\\www.example.com\maps.htm
  struct Case {
    QStringList words;
    bool brokenOnly;
    bool match;
  };
  const Case cases[] = {
      {{}, false, true},
      {{QStringLiteral("EXAMPLE")}, false, true},
      {{QStringLiteral("example"), QStringLiteral("maps")}, false, true},
      {{QStringLiteral("example"), QStringLiteral("walks")}, false, false},
      {{}, true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TFindFilter::Matches(web, c.words, c.brokenOnly), c.match)
        << c.words.join(QLatin1Char(' ')).toStdString() << c.brokenOnly;
  EXPECT_TRUE(TFindFilter::Matches(*w.root()->Item(2), {QStringLiteral("miss")}, true));
}

TEST(FindBar, TypingFiltersAndEscapeRestores) {
  FindWindow w;
  const QStringList before = w.shown();
  const int nodes = w.web()->Items().Count();
  ASSERT_EQ(before.size(), 12);
  w.view()->setCurrentIndex(w.at({1, 1}));

  QTest::keyClick(w.view(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(w.bar()->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), w.bar()->TextBox());
  QTest::keyClicks(w.bar()->TextBox(), QStringLiteral("INDEX"));
  // The root matches itself; ..\index.htm keeps docs\guide.htm, greyed. about.htm
  // holds index.htm too, but is closed: its rows are not looked at.
  EXPECT_EQ(w.shown(),
            (QStringList{fixturePath("site/index.htm"), QStringLiteral("[docs\\guide.htm]"),
                         QStringLiteral("..\\index.htm")}));
  QTest::keyClicks(w.bar()->TextBox(), QStringLiteral(" nothing"));
  EXPECT_EQ(w.shown(), QStringList{});

  w.bar()->TextBox()->clear();
  w.bar()->BrokenOnly()->setChecked(true);
  EXPECT_EQ(w.shown(),
            (QStringList{QStringLiteral("[%1]").arg(fixturePath("site/index.htm")),
                         QStringLiteral("[docs\\guide.htm]"), QStringLiteral("..\\gone.htm"),
                         QStringLiteral("missing.htm")}));

  QTest::keyClick(w.bar()->TextBox(), Qt::Key_Escape);
  EXPECT_FALSE(w.bar()->isVisible());
  EXPECT_EQ(w.shown(), before);
  EXPECT_EQ(w.view()->currentIndex(), w.at({1, 1}));
  EXPECT_EQ(QApplication::focusWidget(), w.view());
  // Nothing was opened, asked or read for the find.
  EXPECT_EQ(w.expansions, 0);
  EXPECT_EQ(w.web()->Items().Count(), nodes);
  EXPECT_FALSE(w.root()->Item(0)->Expanded());
}

// Rows that appear while the bar is open are filtered too.
TEST(FindBar, RowsOpenedWhileFindingAreFiltered) {
  FindWindow w;
  w.form.FindItem()->trigger();
  QTest::keyClicks(w.bar()->TextBox(), QStringLiteral("committee"));
  EXPECT_EQ(w.shown(), QStringList{});
  w.web()->Expand(w.root()->Item(0), false);  // about.htm, from code
  QTest::qWait(0);
  EXPECT_EQ(w.shown(),
            (QStringList{QStringLiteral("[%1]").arg(fixturePath("site/index.htm")),
                         QStringLiteral("[about.htm]"), QStringLiteral("committee.htm")}));
  w.bar()->CloseBar();
  EXPECT_EQ(w.shown().size(), 14);
}

}  // namespace
