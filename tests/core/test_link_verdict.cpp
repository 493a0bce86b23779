// A link's verdict: every rule set says why a link has its state, and the
// reason's word and text come from one table.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "RuleSets.h"
#include "UiHooks.h"
#include "twWebView.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as given. The text may hold zero bytes: the UTF-16 page below is
// passed with its length, 8, since a string built from the bare literal would end at the first
// zero. The temporary stream closes at the end of the statement, so the file is complete before
// anything reads it.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class LinkVerdictTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so it needs a writable buffer, and the string holds the
    // real directory name afterwards.
    std::string pattern = (fs::temp_directory_path() / "sitelark-verdict-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The order of these five links is the order of the rows in each rule set below, which are
    // compared with the tree by position.
    WriteFile(dir_ / "index.htm",
              "<a href=\"ok.htm\">1</a>\n<a href=\"gone.htm\">2</a>\n<a href=\"sub/\">3</a>\n"
              "<a href=\"knot.htm\">4</a>\n<a href=\"wide.htm\">5</a>\n");
    WriteFile(dir_ / "ok.htm", "<p>ok</p>\n");
    // A UTF-16 page with its byte order mark: no link can be read as bytes.
    WriteFile(dir_ / "wide.htm", std::string("\xFF\xFE<\0a\0>\0", 8));
    // Left empty, so that rules which look for an index page in a directory find none.
    fs::create_directory(dir_ / "sub");
    // Two links that point at each other: resolving either never reaches a file and ends in ELOOP.
    // A symbolic link may be made before its target exists.
    fs::create_symlink("knot2.htm", dir_ / "knot.htm");
    fs::create_symlink("knot.htm", dir_ / "knot2.htm");
    // The empty hook swallows messages; TearDown takes it out again, since it is not part of the
    // fixture and would outlast it.
    InstallMessageBoxHook([](const std::string&, const std::string&) {});
  }
  void TearDown() override {
    InstallMessageBoxHook(nullptr);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

// What one child of the root must show. An empty code means no reason, but a reason does not imply
// a broken link: wide.htm is Found with a warning under the classic rules.
struct Row {
  std::string link;
  TLinkState state;
  std::string_view code;
  std::string text;
};

TEST_F(LinkVerdictTest, EachRuleSetSaysWhyALocalLinkHasItsState) {
  struct Set {
    std::string_view name;
    std::vector<Row> rows;
  };
  const Set sets[] = {
      {"classic",
       {{"ok.htm", TLinkState::Found, "", ""},
        {"gone.htm", TLinkState::Broken, "not_found", "not found"},
        {"sub/", TLinkState::Broken, "is_directory", "is a directory"},
        {"knot.htm", TLinkState::Broken, "symlink_loop", "symbolic link loop"},
        {"wide.htm", TLinkState::Found, "page_warning",
         "is UTF-16 text; its links cannot be read as bytes"}}},
      {"web",
       {{"ok.htm", TLinkState::Found, "", ""},
        {"gone.htm", TLinkState::Broken, "not_found", "not found"},
        // A directory stands for its index page, which is missing.
        {"sub/", TLinkState::Broken, "not_found", "not found"},
        {"knot.htm", TLinkState::Broken, "symlink_loop", "symbolic link loop"},
        {"wide.htm", TLinkState::Found, "", ""}}},
  };
  for (const Set& set : sets) {
    SCOPED_TRACE(set.name);
    TWebView view;
    // The rules go in before the page is set and opened, so that the links are judged by the set
    // under test.
    view.SetLinkRules(FindRuleSet(set.name)->make({}));
    view.SetRootPage((dir_ / "index.htm").string());
    TTreeNode* root = view.Items().GetFirstNode();
    view.Expand(root, false);
    // Fatal on purpose: with another count, the loop below would index past the rows or leave some
    // unchecked.
    ASSERT_EQ(root->Count(), static_cast<int>(set.rows.size()));
    for (int i = 0; i < root->Count(); ++i) {
      const Row& row = set.rows[static_cast<std::size_t>(i)];
      const TTreeNode* node = root->Item(i);
      const TLinkVerdict verdict = view.VerdictOf(node);
      EXPECT_EQ(view.ShownLink(node), row.link);
      EXPECT_EQ(verdict.state, row.state) << row.link;
      EXPECT_EQ(ReasonCodeName(verdict.reason), row.code) << row.link;
      EXPECT_EQ(verdict.text, row.text) << row.link;
      // The kind does not depend on the outcome: broken links and the directory are pages too.
      EXPECT_EQ(verdict.kind, TLinkKind::Page) << row.link;
    }
  }
}

TEST(ReasonCodes, EachCodeHasItsOwnWordAndAText) {
  std::set<std::string_view> words;
  // Relies on codes that run without gaps from 1 to kLastReasonCode; a code added after that one
  // is not covered until the constant moves. None has no word and is checked apart.
  for (int i = 1; i <= static_cast<int>(kLastReasonCode); ++i) {
    const auto code = static_cast<TReasonCode>(i);
    const std::string_view word = ReasonCodeName(code);
    EXPECT_FALSE(word.empty()) << i;
    EXPECT_FALSE(ReasonCodeText(code).empty()) << word;
    EXPECT_EQ(word.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos);
    // insert reports false for a word already in the set, which catches two codes sharing one.
    EXPECT_TRUE(words.insert(word).second) << word;
  }
  EXPECT_EQ(ReasonCodeName(TReasonCode::None), "");
  for (const TLinkState state :
       {TLinkState::Unchecked, TLinkState::Found, TLinkState::Broken, TLinkState::Unverified})
    EXPECT_EQ(LinkStateByName(LinkStateName(state)), state);
  // The lookup is exact: a word that is no state's name gives nullopt, not a default state.
  EXPECT_EQ(LinkStateByName("Found"), std::nullopt);
}

// What the system says when a file cannot be opened or looked up names the
// reason; a page in a folder that may not be read is no missing page.
TEST(ReasonCodes, FileErrorsNameTheirReason) {
  // Several errors share a word. ENOTDIR means that a file stands where the path needs a folder,
  // so no page can be there. EINVAL and ENXIO show the general word, not_opened.
  const std::pair<int, std::string_view> cases[] = {
      {ENOENT, "not_found"},    {ENOTDIR, "not_found"},        {ENAMETOOLONG, "not_found"},
      {EISDIR, "is_directory"}, {EACCES, "permission_denied"}, {EPERM, "permission_denied"},
      {ELOOP, "symlink_loop"},  {EINVAL, "not_opened"},        {ENXIO, "not_opened"},
  };
  for (const auto& [error, word] : cases)
    EXPECT_EQ(ReasonCodeName(ReasonOfFileError(error)), word) << std::strerror(error);
  EXPECT_EQ(ReasonCodeText(TReasonCode::IsDirectory), "is a directory");
  EXPECT_EQ(ReasonCodeText(TReasonCode::PermissionDenied), "permission denied");
}

}  // namespace
