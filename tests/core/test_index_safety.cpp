// The index writer against hostile and unlucky targets: it writes only to a
// regular file or a new name, never over a page of the site, never through a
// symlink someone else planted; a replaced file keeps its owner, mode and hard
// links; and the index it writes holds no script link.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "HtmlTool.h"
#include "SafeWrite.h"
#include "twWebView.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kOtherUser = 54321;  // no one on this machine

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct stat Lstat(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// What a listing shows of each entry under root: kind, size, owner, mode, inode.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const struct stat st = Lstat(entry.path());
    files[entry.path().string()] =
        std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
        std::to_string(st.st_ino) + " " +
        (S_ISREG(st.st_mode) ? ReadFile(entry.path()) : std::to_string(st.st_size));
  }
  return files;
}

class IndexSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = CurrentDirectory();
    std::string pattern = (fs::temp_directory_path() / "sitelark-safety-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    tmp_ = pattern;
    site_ = tmp_ / "site";
    WriteFile(site_ / "index.htm", "<A HREF=\"a.htm\">a</A>\n<A HREF=\"gone.htm\">g</A>\n");
    WriteFile(site_ / "a.htm", "<A HREF=\"index.htm\">home</A>\n");
    fs::create_directories(tmp_ / "out");
    view_.SetRootPage((site_ / "index.htm").string());
    view_.Expand(view_.Items().GetFirstNode(), false);
  }
  void TearDown() override {
    SetCurrentDirectory(saved_);
    fs::remove_all(tmp_);
  }

  std::string saved_;
  fs::path tmp_;
  fs::path site_;
  TWebView view_;
};

struct Refusal {
  const char* name;
  std::function<fs::path(const fs::path& tmp)> make;  // makes the target, returns its name
  const char* reason;                                 // in the message
  bool rootOnly;
};

TEST_F(IndexSafetyTest, RefusesAnythingButARegularFileOrANewName) {
  const bool root = ::geteuid() == 0;
  const Refusal cases[] = {
      {"FIFO",
       [](const fs::path& t) {
         EXPECT_EQ(::mkfifo((t / "out/fifo").c_str(), 0666), 0);
         return t / "out/fifo";
       },
       "It is a FIFO", false},
      {"socket",
       [](const fs::path& t) {
         const fs::path name = t / "out/sock";
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::strncpy(addr.sun_path, name.c_str(), sizeof addr.sun_path - 1);
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(fd);
         return name;
       },
       "It is a socket", false},
      {"directory", [](const fs::path& t) { return t / "site"; }, "It is a directory", false},
      {"character device of our own",
       [](const fs::path& t) {
         EXPECT_EQ(::mknod((t / "out/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         return t / "out/null";
       },
       "It is a device", true},
      {"the root page", [](const fs::path& t) { return t / "site/index.htm"; },
       "It is a page of the site", false},
      {"another page read", [](const fs::path& t) { return t / "site/a.htm"; },
       "It is a page of the site", false},
      {"the root page through a symlink",
       [](const fs::path& t) {
         fs::create_symlink(t / "site/index.htm", t / "out/home.htm");
         return t / "out/home.htm";
       },
       "It is a page of the site", false},
      {"a symlink another user planted",
       [](const fs::path& t) {
         WriteFile(t / "out/mine.htm", "mine");
         fs::create_symlink(t / "out/mine.htm", t / "out/planted.htm");
         EXPECT_EQ(::lchown((t / "out/planted.htm").c_str(), kOtherUser, kOtherUser), 0);
         return t / "out/planted.htm";
       },
       "It is a symbolic link owned by another user", true},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rootOnly && !root) continue;  // mknod and lchown need root
    const fs::path target = c.make(tmp_);
    const auto before = Snapshot(tmp_);
    try {
      view_.SaveIndex(target.string());
      ADD_FAILURE() << "no error for " << target;
    } catch (const EFCreateError& e) {
      EXPECT_NE(e.Message().find("\"" + target.string() + "\""), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find(c.reason), std::string::npos) << e.Message();
    }
    EXPECT_EQ(Snapshot(tmp_), before);  // nothing replaced, no temporary file left
  }
}

TEST_F(IndexSafetyTest, ReplacedFileKeepsOwnerModeAndHardLinks) {
  const fs::path linked = tmp_ / "out/linked.htm";
  const fs::path other = tmp_ / "out/other-name.htm";
  WriteFile(linked, std::string(5000, 'x'));
  fs::create_hard_link(linked, other);
  const ino_t inode = Lstat(linked).st_ino;
  view_.SaveIndex(linked.string());
  const std::string index = ReadFile(linked);
  EXPECT_NE(index.find("<HTML>"), std::string::npos);
  EXPECT_EQ(ReadFile(other), index);  // written in place: every name sees it
  EXPECT_EQ(Lstat(linked).st_ino, inode);
  EXPECT_EQ(Lstat(linked).st_nlink, 2u);

  if (::geteuid() != 0) GTEST_SKIP() << "a file of another owner needs root";
  const fs::path theirs = tmp_ / "out/theirs.htm";
  WriteFile(theirs, "old");
  ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherUser + 1), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0640), 0);
  view_.SaveIndex(theirs.string());
  const struct stat st = Lstat(theirs);
  EXPECT_EQ(ReadFile(theirs), index);
  EXPECT_EQ(st.st_uid, kOtherUser);
  EXPECT_EQ(st.st_gid, kOtherUser + 1);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A signal that comes while the temporary file is being written. The write
// goes beyond the file size limit, which raises SIGXFSZ for real at that very
// moment; for the other signals a handler of SIGXFSZ raises the one under
// test there and then. No timing decides where the signal lands.
struct SignalRow {
  int signal;
  bool replace;  // over an existing file, else a new name
};

std::ostream& operator<<(std::ostream& out, const SignalRow& row) {
  return out << strsignal(row.signal) << (row.replace ? " replace" : " new");
}

volatile sig_atomic_t raisedBySizeLimit = 0;

void raiseTheSignalUnderTest(int) { ::raise(raisedBySizeLimit); }

class SafeWriteSignal : public ::testing::TestWithParam<SignalRow> {};

TEST_P(SafeWriteSignal, LeavesNoTemporaryFile) {
  const SignalRow row = GetParam();
  std::string pattern = (fs::temp_directory_path() / "sitelark-signal-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const fs::path target = dir / "map.htm";
  if (row.replace) WriteFile(target, "old");
  const auto before = Snapshot(dir);
  const pid_t pid = ::fork();
  if (pid == 0) {
    RemovePendingSafeWriteOnSignals();  // as the programs install it
    if (row.signal != SIGXFSZ) {
      raisedBySizeLimit = row.signal;
      struct sigaction action {};
      action.sa_handler = raiseTheSignalUnderTest;
      sigemptyset(&action.sa_mask);
      ::sigaction(SIGXFSZ, &action, nullptr);
    }
    const rlimit size{4096, 4096}, core{0, 0};
    if (::setrlimit(RLIMIT_FSIZE, &size) != 0 || ::setrlimit(RLIMIT_CORE, &core) != 0) ::_exit(3);
    SafeWriteFile(target.string(), std::string(100000, 'x'), {});
    ::_exit(4);  // the write ended without the signal
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), row.signal);
  EXPECT_EQ(Snapshot(dir), before);  // no temporary file, the old file as it was
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Rows, SafeWriteSignal,
                         ::testing::Values(SignalRow{SIGINT, false}, SignalRow{SIGTERM, false},
                                           SignalRow{SIGHUP, false}, SignalRow{SIGXFSZ, false},
                                           SignalRow{SIGINT, true}, SignalRow{SIGTERM, true},
                                           SignalRow{SIGHUP, true}, SignalRow{SIGXFSZ, true}),
                         [](const ::testing::TestParamInfo<SignalRow>& info) {
                           return std::string(sigabbrev_np(info.param.signal)) +
                                  (info.param.replace ? "Replace" : "New");
                         });

// The list line the index holds for the only child of a root page that links
// to href, written beside the page so that local targets are bare names.
struct ScriptCase {
  std::string href;
  std::string line;
};

TEST(IndexScript, NoScriptLinkIsEverWritten) {
  std::string pattern = (fs::temp_directory_path() / "sitelark-script-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  WriteFile(dir / "10:30.htm", "");
  WriteFile(dir / "x:y.htm", "");
  const ScriptCase cases[] = {
      {"javascript:alert('http')", "<UL><LI>javascript:alert('http')"},
      {"JaVaScRiPt:alert(1)//#", "<UL><LI>JaVaScRiPt:alert(1)\\\\#"},
      {"\x01 javascript:alert(1)//http", "<UL><LI>\x01 javascript:alert(1)\\\\http"},
      {"java\tscript:alert(1)//http", "<UL><LI>java\tscript:alert(1)\\\\http"},
      {"vbscript:msgbox(1)#", "<UL><LI>vbscript:msgbox(1)#"},
      {"data:text/html;base64,PHNjcmlwdD4=#", "<UL><LI>data:text\\html;base64,PHNjcmlwdD4=#"},
      // Local names whose first part holds a colon: ".\" in front.
      {"javascript:alert(1);'/n'",
       "<UL><LI><A HREF=\".\\javascript:alert(1);'\\n'\">javascript:alert(1);'\\n'</A>"},
      {"10:30.htm", "<UL><LI><A HREF=\".\\10:30.htm\">10:30.htm</A>"},
      {"x:y.htm", "<UL><LI><A HREF=\".\\x:y.htm\">x:y.htm</A>"},
      // Links that stay links.
      {"http://host/javascript:x",
       "<UL><LI><A HREF=\"http:\\\\host\\javascript:x\">"
       "http:\\\\host\\javascript:x</A>"},
      {"sub/a.htm", "<UL><LI><A HREF=\"sub\\a.htm\">sub\\a.htm</A>"},
  };
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.href);
    WriteFile(dir / "index.htm", "<A HREF=\"" + c.href + "\">x</A>\n");
    TWebView view;
    view.SetRootPage((dir / "index.htm").string());
    view.Expand(view.Items().GetFirstNode(), false);
    view.SaveIndex((dir / "map.htm").string());
    const std::string index = ReadFile(dir / "map.htm");
    EXPECT_NE(index.find("\r\n" + c.line + "\r\n"), std::string::npos) << index;
  }
  // The two local names with a colon are files found, not drives.
  TWebView view;
  WriteFile(dir / "index.htm", "<A HREF=\"10:30.htm\">x</A><A HREF=\"x:y.htm\">x</A>\n");
  view.SetRootPage((dir / "index.htm").string());
  view.Expand(view.Items().GetFirstNode(), false);
  TTreeNode* root = view.Items().GetFirstNode();
  for (int i = 0; i < root->Count(); ++i)
    EXPECT_EQ(root->Item(i)->State(), TLinkState::Found) << root->Item(i)->Text();
  fs::remove_all(dir);
}

}  // namespace
