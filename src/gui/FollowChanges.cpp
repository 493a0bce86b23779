#include "FollowChanges.h"

#include <sys/stat.h>
#include <time.h>

#include <QMetaObject>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <vector>

#include "FileWatcher.h"
#include "twWebView.h"

namespace {

// A wait ends this often although nothing came: the worker looks again
// whether it is to end or follow another set (an Interrupt ends it sooner).
constexpr int kWaitMs = 1000;

bool isDirectory(const std::string& path, std::map<std::string, bool>& known) {
  auto [it, inserted] = known.try_emplace(path, false);
  if (inserted) {
    struct stat st {};
    it->second = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  return it->second;
}

// The absolute name without "." and ".." and without a trailing slash, as the
// watcher names what changes in a directory it was given so.
std::string cleanPath(const std::string& path) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(path, error);
  if (error) return {};
  std::string clean = full.lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

void addFile(const std::string& file, TFollowSet& set, std::map<std::string, bool>& dirs) {
  std::string entry = cleanPath(file);
  if (entry.empty() || entry == "/") return;
  // A file under a missing directory comes when that directory comes: the
  // first missing one is followed as an entry of the nearest that exists.
  for (std::string dir = parentOf(entry); !dir.empty(); entry = dir, dir = parentOf(dir)) {
    if (isDirectory(dir, dirs)) {
      set.dirs.insert(dir);
      set.paths.insert(entry);
      return;
    }
    if (dir == "/") return;
  }
}

}  // namespace

TFollowSet FollowSetOf(TWebView& view) {
  TFollowSet set;
  TTreeNode* root = view.Items().GetFirstNode();
  if (!root) return set;
  std::map<std::string, bool> dirs;
  view.UpdateBaseDir(root);
  addFile(view.LocalFileOf(root), set, dirs);
  // Every page and file a node names, each level taken against the base of
  // its page as the scan took it; web, mail, news links and anchors name none.
  std::vector<TTreeNode*> pages{root};
  while (!pages.empty()) {
    TTreeNode* page = pages.back();
    pages.pop_back();
    if (!page->HasChildren()) continue;
    view.UpdateBaseDir(page->GetFirstChild());
    for (int i = 0; i < page->Count(); ++i) {
      TTreeNode* child = page->Item(i);
      if (child->Kind() != TLinkKind::Page && child->Kind() != TLinkKind::Other) continue;
      addFile(view.LocalFileOf(child), set, dirs);
      if (child->HasChildren()) pages.push_back(child);
    }
  }
  // The base is left where the selection's level wants it (Edit resolves
  // against it).
  if (TTreeNode* selected = view.Selected()) view.UpdateBaseDir(selected);
  return set;
}

std::int64_t FileClockNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

bool NewFilesChangedSince(const TFollowSet& before, const TFollowSet& now, std::int64_t since) {
  for (const std::string& path : now.paths) {
    if (before.paths.count(path) != 0) continue;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec >= since) return true;
  }
  return false;
}

TFollowChanges::TFollowChanges(QObject* parent, TMakeWatcher makeWatcher)
    : QObject(parent), makeWatcher_(std::move(makeWatcher)) {
  if (!makeWatcher_) makeWatcher_ = [] { return MakeFileWatcher(); };
}

TFollowChanges::~TFollowChanges() { Stop(); }

void TFollowChanges::Start() {
  if (Running()) return;
  try {
    watcher_ = makeWatcher_();
  } catch (const std::exception& e) {
    // No watcher to be had (no descriptor left): the window goes on unfollowed.
    emit NoticeGiven(
        QStringLiteral("Changes are not followed: %1").arg(QString::fromUtf8(e.what())));
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    stop_ = false;
    next_ = std::make_shared<const TFollowSet>(set_);
    watched_.clear();
  }
  worker_ = std::thread([this] { run(); });
}

void TFollowChanges::Stop() {
  if (!Running()) return;
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  watcher_->Interrupt();
  worker_.join();
  watcher_.reset();
  const std::lock_guard lock(mutex_);
  watched_.clear();
  taken_.reset();
}

void TFollowChanges::Follow(TFollowSet set) {
  if (set == set_) return;
  set_ = std::move(set);
  if (!Running()) return;
  {
    const std::lock_guard lock(mutex_);
    next_ = std::make_shared<const TFollowSet>(set_);
  }
  watcher_->Interrupt();
}

bool TFollowChanges::Watches(const std::string& dir) const {
  const std::lock_guard lock(mutex_);
  return watched_.count(dir) != 0;
}

bool TFollowChanges::Follows(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash);
  return taken_ && taken_->paths.count(path) != 0 && watched_.count(dir) != 0;
}

// The worker: the watcher is its own but for Interrupt; the GUI thread hears
// of it only through queued calls.
void TFollowChanges::run() {
  std::shared_ptr<const TFollowSet> set;
  std::set<std::string> watched;
  bool noticed = false;
  auto tell = [this](const QString& notice) {
    QMetaObject::invokeMethod(
        this, [this, notice] { emit NoticeGiven(notice); }, Qt::QueuedConnection);
  };
  try {
    for (;;) {
      std::shared_ptr<const TFollowSet> taken;
      {
        const std::lock_guard lock(mutex_);
        if (stop_) return;
        taken = std::move(next_);
        next_.reset();
      }
      if (taken) {
        set = std::move(taken);
        for (auto it = watched.begin(); it != watched.end();) {
          if (set->dirs.count(*it) != 0) {
            ++it;
            continue;
          }
          watcher_->Unwatch(*it);
          it = watched.erase(it);
        }
        // A directory that cannot be followed now is tried again with the next set.
        for (const std::string& dir : set->dirs)
          if (watched.count(dir) == 0 && watcher_->Watch(dir)) watched.insert(dir);
        {
          const std::lock_guard lock(mutex_);
          watched_ = watched;
          taken_ = set;
        }
        if (!noticed && !watcher_->Notice().empty()) {
          noticed = true;
          tell(QString::fromStdString(watcher_->Notice()));
        }
      }
      const std::vector<TFileChange> batch = watcher_->WaitForBatch(kWaitMs);
      if (set && std::any_of(batch.begin(), batch.end(), [&](const TFileChange& change) {
            return set->paths.count(change.path) != 0;
          }))
        QMetaObject::invokeMethod(
            this, [this] { emit Changed(); }, Qt::QueuedConnection);
    }
  } catch (const std::exception& e) {
    // The watcher failed beyond repair: the window keeps its map, unfollowed.
    tell(QStringLiteral("Changes are no longer followed: %1").arg(QString::fromUtf8(e.what())));
  }
}
