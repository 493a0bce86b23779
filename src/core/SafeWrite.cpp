#include "SafeWrite.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "HtmlTool.h"

namespace {

// The temporary file being written, for a signal handler to remove: a fixed
// buffer, since a handler may not allocate.
char pendingTemp[PATH_MAX];
std::atomic<bool> pendingSet{false};

void setPending(const std::string& temp) {
  std::memcpy(pendingTemp, temp.c_str(), temp.size() + 1);  // mkostemp kept it short
  pendingSet.store(true);
}

void clearPending(bool remove) {
  if (pendingSet.exchange(false) && remove) ::unlink(pendingTemp);
}

// Where the text goes: the file a name resolves to, as the checks found it.
struct TTarget {
  std::string path;  // host path of the file itself (symlinks followed)
  bool exists = false;
  struct stat st {};
};

const char* kindOf(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISDIR(mode)) return "it is a directory";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
  if (S_ISFIFO(mode)) return "it is a FIFO";
  if (S_ISSOCK(mode)) return "it is a socket";
  return "it is not a regular file";
}

std::string reason(int error) { return std::strerror(error); }

// The signals whose handler removes the temporary file: a new one is made and
// recorded with them blocked.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

volatile std::sig_atomic_t* interruptedBy = nullptr;
// The thread that installed the handler. A temporary file is made and recorded
// with the signals blocked on the thread that writes it, but a signal for the
// process may land on any thread that does not block them (a resolver's, a
// check's): it would then find nothing recorded yet and leave the new file.
// Such a signal is passed to the installing thread, which takes it when the
// record is made.
pthread_t handlingThread;
pid_t handlingTid = 0;

void onCleanupSignal(int signal) {
  if (handlingTid != 0 && static_cast<pid_t>(::syscall(SYS_gettid)) != handlingTid) {
    ::pthread_kill(handlingThread, signal);
    return;
  }
  if (interruptedBy && *interruptedBy == 0 && signal != SIGXFSZ) {
    *interruptedBy = signal;
    return;
  }
  RemovePendingSafeWrite();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);  // delivered when the handler returns
}

// Whether path is the file standard output or standard error writes to, so
// that a write there would take the place of what the program tells.
const char* standardStreamOf(const struct stat& file) {
  const char* const names[] = {"it is the standard output", "it is the standard error"};
  for (int fd : {1, 2}) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == file.st_dev &&
        st.st_ino == file.st_ino)
      return names[fd - 1];
  }
  return nullptr;
}

// Walks path component by component as the kernel resolves it, and refuses a
// symlink that another user left in a directory others may write to (sticky
// or world-writable): it could lead the write anywhere. A part that does not
// resolve ends the walk; opening the name tells that failure.
std::string plantedLinkOnTheWay(const std::string& path) {
  std::vector<std::string> todo;  // components still to walk, the next one last
  const auto push = [&todo](const std::string& name) {
    std::vector<std::string> parts;
    for (std::size_t from = 0; from <= name.size();) {
      std::size_t slash = name.find('/', from);
      if (slash == std::string::npos) slash = name.size();
      if (slash > from) parts.push_back(name.substr(from, slash - from));
      from = slash + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  push(path);
  std::string done;  // resolved so far, without symlinks; "" is "/"
  for (int links = 0; !todo.empty();) {
    const std::string part = std::move(todo.back());
    todo.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      done.erase(std::min(done.size(), done.rfind('/')));
      continue;
    }
    const std::string next = done + "/" + part;
    struct stat link {};
    if (::lstat(next.c_str(), &link) != 0) return "";
    if (!S_ISLNK(link.st_mode)) {
      done = next;
      continue;
    }
    struct stat dir {};
    if (::stat(done.empty() ? "/" : done.c_str(), &dir) != 0) return "";
    const bool shared = (dir.st_mode & (S_ISVTX | S_IWOTH)) != 0;
    if (shared && link.st_uid != ::geteuid() && link.st_uid != dir.st_uid)
      return "it is reached through a symbolic link another user owns in a shared directory";
    if (++links > 40) return "";  // a loop: opening the name says so
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return "";
    target.resize(static_cast<std::size_t>(n));
    if (target[0] == '/') done.clear();
    push(target);
  }
  return "";
}

// Resolves fullName and checks it; fills target and returns "" when the text
// may go there, else why not.
std::string examine(const std::string& fullName, const TWriteGuard& guard, TTarget& target) {
  std::string path = HostPath(fullName);
  if (path.empty()) return reason(ENOENT);
  if (path[0] != '/') return reason(EINVAL);  // a drive this host lacks
  if (path.back() == '/') return kindOf(S_IFDIR);
  if (std::string why = plantedLinkOnTheWay(path); !why.empty()) return why;
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0) {
    if (errno != ENOENT) return reason(errno);
    const std::string dir = HostPath(DirPart(path));
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return reason(errno);
    target.path = path;
    return "";
  }
  if (S_ISLNK(link.st_mode)) {
    struct stat pointed {};
    if (::stat(path.c_str(), &pointed) != 0) return reason(errno);
    // The kernel's protected-symlinks rule, whatever the system's setting: a
    // link planted by someone else must not lead the write elsewhere.
    if (link.st_uid != ::geteuid() && link.st_uid != pointed.st_uid)
      return "it is a symbolic link owned by another user";
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return reason(errno);
    path = real;
    std::free(real);
  }
  if (::stat(path.c_str(), &target.st) != 0) return reason(errno);
  if (!S_ISREG(target.st.st_mode)) return kindOf(target.st.st_mode);
  if (guard.isProtected && guard.isProtected(target.st.st_dev, target.st.st_ino))
    return guard.protectedWhy;
  if (const char* stream = standardStreamOf(target.st)) return stream;
  // access() lets root write anything; a file its owner made read-only is
  // not root's to replace.
  if ((target.st.st_mode & 0222) == 0 && target.st.st_uid != ::geteuid())
    return "it is a read-only file of another user";
  if (::access(path.c_str(), W_OK) != 0) return reason(errno);
  target.path = path;
  target.exists = true;
  return "";
}

// Writes every byte; returns 0 or the error.
int writeAll(int fd, const TTextPieces& pieces) {
  std::string text;
  for (std::size_t piece = 0;; ++piece) {
    text.clear();
    if (!pieces(piece, text)) break;
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno != EINTR) return errno;
      if (n > 0) done += static_cast<std::size_t>(n);
    }
  }
  return ::fsync(fd) != 0 ? errno : 0;
}

// Rewrites the file itself: every hard link, its mode and its owner stay.
int writeInPlace(const TTarget& target, const TTextPieces& text) {
  const int fd =
      ::open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  int error = 0;
  if (::fstat(fd, &st) != 0)
    error = errno;
  else if (!S_ISREG(st.st_mode) || st.st_dev != target.st.st_dev || st.st_ino != target.st.st_ino)
    error = EAGAIN;  // replaced since it was examined
  if (error == 0 && ::ftruncate(fd, 0) != 0) error = errno;
  if (error == 0) error = writeAll(fd, text);
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

mode_t newFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Writes a temporary file beside the target and renames it over the target.
// Returns 0, an error, or nothing when the old owner or group cannot be kept
// (then the caller writes in place).
std::optional<int> replaceByRename(const TTarget& target, const TTextPieces& text) {
  std::string temp = DirPart(target.path) + "." + NamePart(target.path) + ".XXXXXX";
  if (temp.size() >= PATH_MAX) return ENAMETOOLONG;
  // No signal may come between the file's making and its record for the handler.
  sigset_t stop, old;
  sigemptyset(&stop);
  for (int signal : kCleanupSignals) sigaddset(&stop, signal);
  ::pthread_sigmask(SIG_BLOCK, &stop, &old);
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  const int made = errno;
  if (fd >= 0) setPending(temp);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (fd < 0) {
    if (target.exists && (made == EACCES || made == EROFS || made == EPERM))
      return std::nullopt;  // the directory is closed, the file is not
    return made;
  }
  int error = 0;
  if (::fchmod(fd, target.exists ? target.st.st_mode & 07777 : newFileMode()) != 0) error = errno;
  if (error == 0 && target.exists) {
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) {
      error = errno;
    } else if ((mine.st_uid != target.st.st_uid || mine.st_gid != target.st.st_gid) &&
               ::fchown(fd, target.st.st_uid, target.st.st_gid) != 0) {
      ::close(fd);
      clearPending(true);
      return std::nullopt;
    }
    // fchown may clear the set-id bits: the mode once more.
    if (error == 0 && ::fchmod(fd, target.st.st_mode & 07777) != 0) error = errno;
  }
  if (error == 0) error = writeAll(fd, text);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), target.path.c_str()) != 0) error = errno;
  clearPending(error != 0);
  return error;
}

}  // namespace

std::string SafeWriteTrouble(const std::string& fullName, const TWriteGuard& guard) {
  TTarget target;
  return examine(fullName, guard, target);
}

std::string SafeWriteFile(const std::string& fullName, const std::string& text,
                          const TWriteGuard& guard) {
  return SafeWriteFile(
      fullName,
      [&text](std::size_t piece, std::string& buffer) {
        // A mebibyte at a time: the text is never held twice.
        constexpr std::size_t kPiece = 1 << 20;
        if (piece > 0 && piece >= (text.size() + kPiece - 1) / kPiece) return false;
        buffer.append(text, piece * kPiece, kPiece);
        return true;
      },
      guard);
}

std::string SafeWriteFile(const std::string& fullName, const TTextPieces& text,
                          const TWriteGuard& guard) {
  TTarget target;
  if (std::string why = examine(fullName, guard, target); !why.empty()) return why;
  std::optional<int> error;
  if (!target.exists || target.st.st_nlink <= 1) error = replaceByRename(target, text);
  if (!error) error = writeInPlace(target, text);
  return *error != 0 ? reason(*error) : "";
}

std::string FileKindTrouble(unsigned mode) { return kindOf(static_cast<mode_t>(mode)); }

void RemovePendingSafeWrite() noexcept { clearPending(true); }

void RemovePendingSafeWriteOnSignals(volatile std::sig_atomic_t* interrupted) {
  interruptedBy = interrupted;
  handlingThread = ::pthread_self();
  handlingTid = static_cast<pid_t>(::syscall(SYS_gettid));
  struct sigaction action {};
  action.sa_handler = onCleanupSignal;
  sigemptyset(&action.sa_mask);
  // One handler at a time: the file is removed once.
  for (int signal : kCleanupSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kCleanupSignals) ::sigaction(signal, &action, nullptr);
}
