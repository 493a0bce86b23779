// The file watcher: every edit an author or a generator makes to a followed
// directory comes out as the change a re-read needs, once per batch, with
// inotify, with polling and with the fallback to polling at the watch limit.
// Waits are generous and end when what is expected has come: nothing here
// depends on how fast the disk or the machine is.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FileWatcher.h"
#include "FileWatcherParts.h"

namespace fs = std::filesystem;
using TWhat = TFileChange::TWhat;

namespace {

const char* nameOf(TWhat what) {
  switch (what) {
    case TWhat::Changed:
      return "Changed";
    case TWhat::Created:
      return "Created";
    case TWhat::Removed:
      return "Removed";
  }
  return "?";
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "sitelark-watch-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
  }
  ~TempDir() { fs::remove_all(root_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path(const std::string& name) const { return (root_ / name).string(); }
  // Each write has a size of its own, so a coarse clock hides no change.
  void Write(const std::string& name, const std::string& text) const {
    fs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name) << text;
  }

 private:
  fs::path root_;
};

// What a watcher reported, batch by batch: each path's last change, as the
// consumer ends up knowing it.
class TCollector {
 public:
  explicit TCollector(TFileWatcher& watcher) : watcher_(watcher) {}
  // Takes batches until done holds for what came, for at most 30 s.
  bool Until(const std::function<bool(const std::map<std::string, TWhat>&)>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done(seen_) && std::chrono::steady_clock::now() < end) {
      std::set<std::string> inBatch;
      for (const auto& change : watcher_.WaitForBatch(200)) {
        EXPECT_TRUE(inBatch.insert(change.path).second) << "twice in one batch: " << change.path;
        seen_[change.path] = change.what;
      }
    }
    return done(seen_);
  }
  bool UntilSeen(const std::string& path) {
    return Until([&](const auto& seen) { return seen.count(path) != 0; });
  }
  const std::map<std::string, TWhat>& Seen() const { return seen_; }
  std::string Describe() const {
    std::string text;
    for (const auto& [path, what] : seen_) text += path + " " + nameOf(what) + "\n";
    return text.empty() ? "(nothing)" : text;
  }

 private:
  TFileWatcher& watcher_;
  std::map<std::string, TWhat> seen_;
};

struct TWatcherKind {
  const char* name;
  std::function<std::unique_ptr<TFileWatcher>()> make;
};

const TWatcherKind kKinds[] = {
    {"inotify", [] { return MakeFileWatcher(); }},
    {"polling", [] { return MakePollingWatcher(50); }},
    // A limit of no watches: every directory goes the fallback's way.
    {"fallback", [] { return MakeFileWatcherWithLimit(0, 50); }},
};

void PrintTo(const TWatcherKind& kind, std::ostream* out) { *out << kind.name; }

class FileWatcherKinds : public ::testing::TestWithParam<TWatcherKind> {};

// One edit of a followed directory "site" (beside it "outside", not
// followed) and the change each name must come with.
struct TEditCase {
  const char* name;
  std::function<void(const TempDir&)> before;
  std::function<void(const TempDir&)> edit;
  std::map<std::string, std::set<TWhat>> expected;  // names under site
  std::vector<std::string> leftOrRemoved;           // if reported, then as removed
};

const TEditCase kEdits[] = {
    {"write in place",
     [](const TempDir& d) { d.Write("site/a.html", "old"); },
     [](const TempDir& d) { d.Write("site/a.html", "new and longer"); },
     {{"a.html", {TWhat::Changed}}},
     {}},
    {"save by rename",
     [](const TempDir& d) { d.Write("site/a.html", "old"); },
     [](const TempDir& d) {
       d.Write("site/.a.html.swp", "new and longer");
       fs::rename(d.Path("site/.a.html.swp"), d.Path("site/a.html"));
     },
     {{"a.html", {TWhat::Changed, TWhat::Created}}},
     {".a.html.swp"}},
    {"create",
     [](const TempDir&) {},
     [](const TempDir& d) { d.Write("site/b.html", "new"); },
     {{"b.html", {TWhat::Created}}},
     {}},
    {"delete",
     [](const TempDir& d) { d.Write("site/a.html", "old"); },
     [](const TempDir& d) { fs::remove(d.Path("site/a.html")); },
     {{"a.html", {TWhat::Removed}}},
     {}},
    {"rename one away and another in",
     [](const TempDir& d) {
       d.Write("site/a.html", "a");
       d.Write("outside/b.html", "b");
     },
     [](const TempDir& d) {
       fs::rename(d.Path("site/a.html"), d.Path("outside/a.html"));
       fs::rename(d.Path("outside/b.html"), d.Path("site/b.html"));
     },
     {{"a.html", {TWhat::Removed}}, {"b.html", {TWhat::Created}}},
     {}},
};

TEST_P(FileWatcherKinds, EachEditComesAsTheChangeAReReadNeeds) {
  for (const auto& edit : kEdits) {
    SCOPED_TRACE(edit.name);
    TempDir dir;
    fs::create_directories(dir.Path("site"));
    fs::create_directories(dir.Path("outside"));
    edit.before(dir);
    auto watcher = GetParam().make();
    ASSERT_TRUE(watcher->Watch(dir.Path("site")));
    edit.edit(dir);
    TCollector collector(*watcher);
    const bool came = collector.Until([&](const auto& seen) {
      for (const auto& [name, allowed] : edit.expected) {
        auto it = seen.find(dir.Path("site/" + name));
        if (it == seen.end() || allowed.count(it->second) == 0) return false;
      }
      return true;
    });
    EXPECT_TRUE(came) << collector.Describe();
    for (const auto& name : edit.leftOrRemoved) {
      auto it = collector.Seen().find(dir.Path("site/" + name));
      if (it != collector.Seen().end()) {
        EXPECT_EQ(it->second, TWhat::Removed) << name;
      }
    }
    for (const auto& [path, what] : collector.Seen())
      EXPECT_EQ(path.rfind(dir.Path("site/"), 0), 0u) << "not in the followed directory: " << path;
  }
}

TEST_P(FileWatcherKinds, ABurstOfAThousandFilesLosesNone) {
  TempDir dir;
  fs::create_directories(dir.Path("site"));
  auto watcher = GetParam().make();
  ASSERT_TRUE(watcher->Watch(dir.Path("site")));
  for (int i = 0; i < 1000; ++i) dir.Write("site/p" + std::to_string(i) + ".html", "page");
  TCollector collector(*watcher);
  EXPECT_TRUE(collector.Until([](const auto& seen) { return seen.size() >= 1000; }));
  EXPECT_EQ(collector.Seen().size(), 1000u);
  for (const auto& [path, what] : collector.Seen()) EXPECT_EQ(what, TWhat::Created) << path;
}

// A followed directory that goes takes its entries with it; one made again
// under its name is followed again (a generator that empties its output).
TEST_P(FileWatcherKinds, ADirectoryThatGoesAndComesBack) {
  const std::pair<const char*, std::function<void(const TempDir&)>> ways[] = {
      {"removed", [](const TempDir& d) { fs::remove_all(d.Path("site/sub")); }},
      {"renamed away", [](const TempDir& d) { fs::rename(d.Path("site/sub"), d.Path("outside")); }},
  };
  for (const auto& [how, removeSub] : ways) {
    SCOPED_TRACE(how);
    TempDir dir;
    dir.Write("site/sub/x.html", "x");
    dir.Write("site/sub/y.html", "y");
    auto watcher = GetParam().make();
    ASSERT_TRUE(watcher->Watch(dir.Path("site/sub")));
    removeSub(dir);
    TCollector collector(*watcher);
    EXPECT_TRUE(collector.Until([&](const auto& seen) {
      return seen.count(dir.Path("site/sub/x.html")) && seen.count(dir.Path("site/sub/y.html"));
    })) << collector.Describe();
    EXPECT_EQ(collector.Seen().at(dir.Path("site/sub/x.html")), TWhat::Removed);
    EXPECT_EQ(collector.Seen().at(dir.Path("site/sub/y.html")), TWhat::Removed);

    dir.Write("site/sub/z.html", "z");
    EXPECT_TRUE(collector.UntilSeen(dir.Path("site/sub/z.html"))) << collector.Describe();
    EXPECT_EQ(collector.Seen().at(dir.Path("site/sub/z.html")), TWhat::Created);
    // Followed again, not merely seen once.
    dir.Write("site/sub/z.html", "z, longer");
    const std::string z = dir.Path("site/sub/z.html");
    TCollector again(*watcher);
    EXPECT_TRUE(again.UntilSeen(z)) << again.Describe();
  }
}

// Two names of one directory are both followed, and letting one go keeps
// the other.
TEST_P(FileWatcherKinds, TwoNamesOfOneDirectory) {
  TempDir dir;
  fs::create_directories(dir.Path("site"));
  fs::create_directory_symlink(dir.Path("site"), dir.Path("alias"));
  auto watcher = GetParam().make();
  ASSERT_TRUE(watcher->Watch(dir.Path("site")));
  ASSERT_TRUE(watcher->Watch(dir.Path("alias") + "/"));
  dir.Write("site/a.html", "a");
  TCollector both(*watcher);
  EXPECT_TRUE(both.Until([&](const auto& seen) {
    return seen.count(dir.Path("site/a.html")) && seen.count(dir.Path("alias/a.html"));
  })) << both.Describe();

  watcher->Unwatch(dir.Path("alias"));
  dir.Write("site/b.html", "b");
  TCollector one(*watcher);
  EXPECT_TRUE(one.UntilSeen(dir.Path("site/b.html"))) << one.Describe();
  EXPECT_EQ(one.Seen().count(dir.Path("alias/b.html")), 0u);
}

TEST_P(FileWatcherKinds, AnUnwatchedDirectoryIsQuiet) {
  TempDir dir;
  fs::create_directories(dir.Path("a"));
  fs::create_directories(dir.Path("b"));
  auto watcher = GetParam().make();
  ASSERT_TRUE(watcher->Watch(dir.Path("a")));
  ASSERT_TRUE(watcher->Watch(dir.Path("b")));
  watcher->Unwatch(dir.Path("a"));
  // What a still followed directory would report comes no later than b's.
  dir.Write("a/x.html", "x");
  dir.Write("b/y.html", "y");
  TCollector collector(*watcher);
  EXPECT_TRUE(collector.UntilSeen(dir.Path("b/y.html")));
  EXPECT_EQ(collector.Seen().count(dir.Path("a/x.html")), 0u) << collector.Describe();
}

TEST_P(FileWatcherKinds, OnlyADirectoryThatCanBeListedIsFollowed) {
  TempDir dir;
  dir.Write("file.html", "x");
  auto watcher = GetParam().make();
  EXPECT_FALSE(watcher->Watch(dir.Path("missing")));
  EXPECT_FALSE(watcher->Watch(dir.Path("file.html")));
}

TEST_P(FileWatcherKinds, InterruptFromAnotherThreadEndsAWaitWithoutEnd) {
  TempDir dir;
  fs::create_directories(dir.Path("site"));
  auto watcher = GetParam().make();
  ASSERT_TRUE(watcher->Watch(dir.Path("site")));
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    watcher->Interrupt();
  });
  EXPECT_TRUE(watcher->WaitForBatch(-1).empty());
  other.join();
}

TFileWatcher* watcherOfSignal = nullptr;
void interruptOnSignal(int) { watcherOfSignal->Interrupt(); }

// A signal's handler ends the wait, whether it comes while the thread waits
// (the wait is woken by it, and goes on) or just before.
TEST_P(FileWatcherKinds, InterruptFromASignalHandlerEndsAWait) {
  TempDir dir;
  fs::create_directories(dir.Path("site"));
  auto watcher = GetParam().make();
  ASSERT_TRUE(watcher->Watch(dir.Path("site")));
  watcherOfSignal = watcher.get();
  struct sigaction action {
  }, before{};
  action.sa_handler = interruptOnSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
  const pthread_t waiting = ::pthread_self();
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::pthread_kill(waiting, SIGUSR1);
  });
  EXPECT_TRUE(watcher->WaitForBatch(-1).empty());
  other.join();
  ::sigaction(SIGUSR1, &before, nullptr);
  watcherOfSignal = nullptr;
}

// An Interrupt before the wait ends it too (a SIGINT between two waits), and
// the change waiting then comes with the next batch.
TEST_P(FileWatcherKinds, AnInterruptLosesNoChange) {
  TempDir dir;
  fs::create_directories(dir.Path("site"));
  auto watcher = GetParam().make();
  ASSERT_TRUE(watcher->Watch(dir.Path("site")));
  dir.Write("site/a.html", "a");
  watcher->Interrupt();
  EXPECT_TRUE(watcher->WaitForBatch(-1).empty());
  TCollector collector(*watcher);
  EXPECT_TRUE(collector.UntilSeen(dir.Path("site/a.html")));
}

INSTANTIATE_TEST_SUITE_P(All, FileWatcherKinds, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// Past the watch limit the rest is polled and the user is told which setting
// to raise; inotify and polling then report side by side.
TEST(FileWatcher, PastTheWatchLimitTheRestIsPolled) {
  TempDir dir;
  fs::create_directories(dir.Path("a"));
  fs::create_directories(dir.Path("b"));
  auto watcher = MakeFileWatcherWithLimit(1, 50);
  ASSERT_TRUE(watcher->Watch(dir.Path("a")));
  EXPECT_EQ(watcher->Notice(), "");
  ASSERT_TRUE(watcher->Watch(dir.Path("b")));
  EXPECT_NE(watcher->Notice().find("fs.inotify.max_user_watches"), std::string::npos)
      << watcher->Notice();
  dir.Write("a/x.html", "x");
  dir.Write("b/y.html", "y");
  TCollector collector(*watcher);
  EXPECT_TRUE(collector.Until([&](const auto& seen) {
    return seen.count(dir.Path("a/x.html")) && seen.count(dir.Path("b/y.html"));
  })) << collector.Describe();

  EXPECT_EQ(MakeFileWatcher()->Notice(), "");
}

// More events than the kernel queues while nobody reads: every entry is
// reported all the same.
TEST(FileWatcher, AnOverflowingQueueLosesNoFile) {
  int queued = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  if (queued <= 0 || queued > 100000) GTEST_SKIP() << "event queue of " << queued;
  TempDir dir;
  fs::create_directories(dir.Path("site"));
  dir.Write("site/gone.html", "x");
  auto watcher = MakeFileWatcher();
  ASSERT_TRUE(watcher->Watch(dir.Path("site")));
  const int files = queued + 500;
  for (int i = 0; i < files; ++i) dir.Write("site/p" + std::to_string(i), "");
  fs::remove(dir.Path("site/gone.html"));
  TCollector collector(*watcher);
  EXPECT_TRUE(collector.Until([&](const auto& seen) {
    return seen.size() == static_cast<std::size_t>(files) + 1;
  })) << collector.Seen().size();
  EXPECT_EQ(collector.Seen().at(dir.Path("site/gone.html")), TWhat::Removed);
  for (int i = 0; i < files; ++i) {
    auto it = collector.Seen().find(dir.Path("site/p" + std::to_string(i)));
    ASSERT_NE(it, collector.Seen().end()) << i;
    ASSERT_NE(it->second, TWhat::Removed) << i;
  }
}

TEST(FileWatcher, ChangesToOnePathAddUpToWhatAReaderNeeds) {
  const struct {
    TWhat earlier, later, merged;
  } cases[] = {
      {TWhat::Created, TWhat::Removed, TWhat::Removed},  // a temporary file
      {TWhat::Removed, TWhat::Created, TWhat::Changed},  // a save by rename
      {TWhat::Created, TWhat::Changed, TWhat::Created},  // written after it was made
      {TWhat::Changed, TWhat::Removed, TWhat::Removed},
      {TWhat::Removed, TWhat::Changed, TWhat::Changed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MergeChange(c.earlier, c.later), c.merged)
        << nameOf(c.earlier) << " then " << nameOf(c.later);
}

}  // namespace
