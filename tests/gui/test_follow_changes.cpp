// View > Follow Changes: edits on disk reach the tree, the counts and the
// Broken Links panel by themselves, with what was open and selected kept;
// turned off, the disk is left alone until it is turned on again.
#include <gtest/gtest.h>

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <string>
#include <system_error>

#include "../core/TestHttpServer.h"
#include "BrokenLinksModel.h"
#include "BrokenLinksPanel.h"
#include "FileWatcherParts.h"
#include "FollowChanges.h"
#include "WindowFixture.h"

namespace {

// Edits wait for the watcher's batch and a reload in the background: a
// loaded machine under the sanitizers may take its time.
constexpr int kEditMs = 30000;

std::string links(std::initializer_list<const char*> targets) {
  std::string page = "<HTML><BODY>\n";
  for (const char* target : targets) page += std::string("<A HREF=\"") + target + "\">x</A>\n";
  return page + "</BODY></HTML>\n";
}

// Written an hour ago, as far as its time says: a site made just before it
// is opened would be read once more (it may have changed while read).
void writeFile(const QString& name, const std::string& text) {
  QFile file(name);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name.toStdString();
  ASSERT_EQ(file.write(QByteArray::fromStdString(text)), static_cast<qint64>(text.size()));
  ASSERT_TRUE(file.flush());  // no later write may stamp it again
  ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                               QFileDevice::FileModificationTime));
}

// As an editor saves: a new file renamed over the old one.
void saveByRename(const QString& name, const std::string& text) {
  const QString temp = name + QStringLiteral(".tmp");
  writeFile(temp, text);
  ASSERT_EQ(std::rename(temp.toLocal8Bit().constData(), name.toLocal8Bit().constData()), 0);
}

// index.htm -> a.htm, docs/guide.htm; guide -> ../index.htm, boots.htm.
struct TSite {
  QTemporaryDir dir;
  QString index, guide, docs;
  TSite() {
    EXPECT_TRUE(dir.isValid());
    EXPECT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("docs")));
    index = dir.filePath(QStringLiteral("index.htm"));
    guide = dir.filePath(QStringLiteral("docs/guide.htm"));
    docs = dir.filePath(QStringLiteral("docs"));
    writeFile(index, links({"a.htm", "docs/guide.htm"}));
    writeFile(dir.filePath(QStringLiteral("a.htm")), links({}));
    writeFile(guide, links({"../index.htm", "boots.htm"}));
    writeFile(dir.filePath(QStringLiteral("docs/boots.htm")), links({"../a.htm"}));
  }
};

struct FollowWindow : WindowFixture {
  FollowWindow() {
    form.FollowChangesItem()->trigger();
    EXPECT_TRUE(form.FollowChanges()->Running());
  }
  TBrokenLinksModel* rows() { return form.BrokenLinksPanel()->Model(); }
  int listed() {
    rows()->Flush();
    return rows()->BrokenCount();
  }
  // The site open, the guide open and its second link selected, and the
  // watcher following the guide.
  void openGuide(const TSite& site) {
    typeAddress(site.index);
    open(at({1}));
    select(at({1, 1}));
    ASSERT_TRUE(root()->Item(1)->Expanded());
    ASSERT_EQ(web()->Selected(), root()->Item(1)->Item(1));
    ASSERT_TRUE(
        waitFor([&] { return form.FollowChanges()->Follows(site.guide.toStdString()); }, kEditMs));
  }
  // The guide as the tree shows it, open, with count links, the selection on
  // its second one.
  void expectGuideKept(int count) {
    TTreeNode* guide = root()->Item(1);
    ASSERT_EQ(guide->Count(), count);
    EXPECT_TRUE(guide->Expanded());
    EXPECT_TRUE(view()->isExpanded(at({1})));
    EXPECT_EQ(web()->Selected(), guide->Item(1));
    EXPECT_EQ(view()->currentIndex(), at({1, 1}));
  }
};

TEST(FollowChanges, OnByDefaultInTheViewMenu) {
  QSettings().clear();  // a first run indeed
  TMainForm form;
  EXPECT_TRUE(form.FollowChangesItem()->isCheckable());
  EXPECT_TRUE(form.FollowChangesItem()->isChecked());
  EXPECT_TRUE(form.FollowChanges()->Running());
  EXPECT_EQ(form.FollowChangesItem()->text().remove(QLatin1Char('&')),
            QStringLiteral("Follow Changes"));
}

// A link broken by a save, then mended by creating its target in a directory
// that did not exist: each time the tree, the status bar and the panel agree
// with the disk, and the open node and the selection stay.
TEST(FollowChanges, BreakAndMendALinkKeepingWhatIsOpen) {
  TSite site;
  FollowWindow w;
  w.openGuide(site);
  ASSERT_EQ(w.web()->BrokenCount(), 0);

  saveByRename(site.guide, links({"../index.htm", "boots.htm", "sub/gone.htm"}));
  ASSERT_TRUE(waitFor(
      [&] {
        return !w.form.ExpansionRunning() && w.root() && w.root()->Count() == 2 &&
               w.root()->Item(1)->Count() == 3 &&
               w.root()->Item(1)->Item(2)->State() == TLinkState::Broken;
      },
      kEditMs));
  w.expectGuideKept(3);
  EXPECT_EQ(w.broken(), QStringLiteral("Broken Links: 1"));
  EXPECT_EQ(w.listed(), 1);

  // The missing directory is followed once the tree names it; then it is
  // made aside and moved in whole, as a generator does.
  ASSERT_TRUE(waitFor(
      [&] {
        return w.form.FollowChanges()->Follows((site.docs + QStringLiteral("/sub")).toStdString());
      },
      kEditMs));
  const QString aside = site.dir.filePath(QStringLiteral("aside"));
  ASSERT_TRUE(QDir().mkdir(aside));
  writeFile(aside + QStringLiteral("/gone.htm"), links({}));
  ASSERT_TRUE(QDir().rename(aside, site.docs + QStringLiteral("/sub")));
  ASSERT_TRUE(waitFor(
      [&] {
        return !w.form.ExpansionRunning() && w.root() && w.root()->Count() == 2 &&
               w.root()->Item(1)->Count() == 3 &&
               w.root()->Item(1)->Item(2)->State() != TLinkState::Broken;
      },
      kEditMs));
  w.expectGuideKept(3);
  EXPECT_EQ(w.broken(), QStringLiteral("Broken Links: 0"));
  EXPECT_EQ(w.listed(), 0);

  // A page the root links removed: its link breaks.
  ASSERT_TRUE(QFile::remove(site.dir.filePath(QStringLiteral("a.htm"))));
  ASSERT_TRUE(waitFor(
      [&] {
        return !w.form.ExpansionRunning() && w.root() && w.root()->Count() == 2 &&
               w.root()->Item(0)->State() == TLinkState::Broken;
      },
      kEditMs));
  w.expectGuideKept(3);
  EXPECT_EQ(w.broken(), QStringLiteral("Broken Links: 1"));
  EXPECT_EQ(w.listed(), 1);
}

// Off, the watcher's thread ends and the tree stays as read, also in the next
// run; on again, what changed meanwhile is read.
TEST(FollowChanges, OffLeavesTheTreeAloneUntilOnAgain) {
  TSite site;
  FollowWindow w;
  w.openGuide(site);
  {
    TMainForm next;  // kept when turned on
    EXPECT_TRUE(next.FollowChangesItem()->isChecked());
    EXPECT_TRUE(next.FollowChanges()->Running());
  }
  w.form.FollowChangesItem()->trigger();
  EXPECT_FALSE(w.form.FollowChangesItem()->isChecked());
  EXPECT_FALSE(w.form.FollowChanges()->Running());
  {
    TMainForm next;
    EXPECT_FALSE(next.FollowChangesItem()->isChecked());
    EXPECT_FALSE(next.FollowChanges()->Running());
  }

  saveByRename(site.guide, links({"../index.htm", "boots.htm", "gone.htm"}));
  QTest::qWait(1000);  // time a watcher would have had; nothing may come of it
  w.expectGuideKept(2);
  EXPECT_EQ(w.broken(), QStringLiteral("Broken Links: 0"));

  w.form.FollowChangesItem()->trigger();
  EXPECT_TRUE(w.form.FollowChanges()->Running());
  ASSERT_TRUE(waitFor(
      [&] {
        return !w.form.ExpansionRunning() && w.root() && w.root()->Count() == 2 &&
               w.root()->Item(1)->Count() == 3;
      },
      kEditMs));
  w.expectGuideKept(3);
  EXPECT_EQ(w.broken(), QStringLiteral("Broken Links: 1"));
  EXPECT_EQ(w.listed(), 1);
}

// A change while a check runs waits for its end instead of stopping it (a
// reload would), and is read then.
TEST(FollowChanges, AChangeWaitsForTheCheck) {
  TestHttpServer server;
  TSite site;
  const std::string hung = server.Url("/hang.htm");
  writeFile(site.index, links({"a.htm", hung.c_str()}));
  FollowWindow w;
  w.typeAddress(site.index);
  ASSERT_TRUE(
      waitFor([&] { return w.form.FollowChanges()->Follows(site.index.toStdString()); }, kEditMs));
  w.form.CheckLinks1()->trigger();
  ASSERT_TRUE(w.web()->RemoteCheckRunning());

  saveByRename(site.index, links({"a.htm", hung.c_str(), "gone.htm"}));
  QTest::qWait(1000);  // time for the batch; the check must go on meanwhile
  EXPECT_TRUE(w.web()->RemoteCheckRunning());
  ASSERT_EQ(w.root()->Count(), 2);

  server.ReleaseHung();
  ASSERT_TRUE(waitFor(
      [&] {
        return !w.web()->RemoteCheckRunning() && !w.form.ExpansionRunning() && w.root() &&
               w.root()->Count() == 3;
      },
      kEditMs));
  EXPECT_EQ(w.root()->Item(2)->State(), TLinkState::Broken);
  EXPECT_EQ(w.broken(), QStringLiteral("Broken Links: 1"));
}

// Past the watch limit the directories are polled: the user is told why,
// once, and changes still arrive; only a file of the set counts.
TEST(FollowChanges, PollingIsToldAndStillFollows) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = QDir::cleanPath(dir.path()).toStdString();
  TFollowChanges follow(nullptr, [] { return MakeFileWatcherWithLimit(0, 20); });
  QSignalSpy notices(&follow, &TFollowChanges::NoticeGiven);
  QSignalSpy changes(&follow, &TFollowChanges::Changed);
  TFollowSet set;
  set.dirs.insert(path);
  set.paths.insert(path + "/page.htm");
  follow.Follow(set);
  follow.Start();
  ASSERT_TRUE(waitFor([&] { return follow.Follows(path + "/page.htm"); }, kEditMs));
  EXPECT_TRUE(follow.Watches(path));
  ASSERT_TRUE(waitFor([&] { return notices.count() > 0; }, kEditMs));
  EXPECT_TRUE(
      notices.at(0).at(0).toString().contains(QStringLiteral("fs.inotify.max_user_watches")));
  writeFile(dir.filePath(QStringLiteral("page.htm")), links({}));
  ASSERT_TRUE(waitFor([&] { return changes.count() > 0; }, kEditMs));
  // Stopped while it waits, and started again: a fresh watcher, told again.
  follow.Stop();
  EXPECT_FALSE(follow.Running());
  EXPECT_FALSE(follow.Watches(path));
  EXPECT_FALSE(follow.Follows(path + "/page.htm"));
  follow.Start();
  ASSERT_TRUE(waitFor([&] { return notices.count() > 1; }, kEditMs));
  // Destroyed while running: the worker is joined.
}

// No watcher to be had: the window is told why and nothing runs.
TEST(FollowChanges, WithoutAWatcherSaysWhy) {
  TFollowChanges follow(nullptr, []() -> std::unique_ptr<TFileWatcher> {
    throw std::system_error(EMFILE, std::generic_category(), "eventfd");
  });
  QSignalSpy notices(&follow, &TFollowChanges::NoticeGiven);
  follow.Start();
  EXPECT_FALSE(follow.Running());
  ASSERT_EQ(notices.count(), 1);
  EXPECT_TRUE(notices.at(0).at(0).toString().startsWith(
      QStringLiteral("Changes are not followed: eventfd")));
  follow.Stop();  // nothing to stop
}

// A file newly followed that was written since the last set was made may
// have changed unheard; one known before, old or missing has not.
TEST(FollowChanges, NewFilesWrittenSinceTheLastSet) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string top = QDir::cleanPath(dir.path()).toStdString();
  writeFile(dir.filePath(QStringLiteral("old.htm")), links({}));
  const std::int64_t since = FileClockNow() - 60'000'000'000;  // a minute ago
  QFile fresh(dir.filePath(QStringLiteral("fresh.htm")));
  ASSERT_TRUE(fresh.open(QIODevice::WriteOnly));
  fresh.close();
  TFollowSet before;
  before.paths = {top + "/fresh.htm"};
  TFollowSet now;
  now.paths = {top + "/old.htm", top + "/missing.htm"};
  EXPECT_FALSE(NewFilesChangedSince(before, now, since));
  now.paths.insert(top + "/fresh.htm");
  EXPECT_FALSE(NewFilesChangedSince(before, now, since));  // followed before
  EXPECT_TRUE(NewFilesChangedSince(TFollowSet{}, now, since));
}

// The set names the pages read and the targets named, a missing directory by
// its first missing part, and nothing for a cleared tree.
TEST(FollowChanges, TheSetOfTheTree) {
  TSite site;
  writeFile(site.guide, links({"../index.htm", "boots.htm", "new/deeper/x.htm"}));
  FollowWindow w;
  w.typeAddress(site.index);
  w.open(w.at({1}));
  const TFollowSet set = FollowSetOf(*w.web());
  const std::string top = QDir::cleanPath(site.dir.path()).toStdString();
  EXPECT_EQ(set.dirs, (std::set<std::string>{top, top + "/docs"}));
  for (const char* file :
       {"/index.htm", "/a.htm", "/docs/guide.htm", "/docs/boots.htm", "/docs/new"})
    EXPECT_EQ(set.paths.count(top + file), 1U) << file;
  EXPECT_EQ(set.paths.count(top + "/docs/new/deeper/x.htm"), 0U);
  w.form.Clear1()->trigger();
  EXPECT_TRUE(FollowSetOf(*w.web()).dirs.empty());
}

}  // namespace
