// robots.txt: which group speaks for the crawler, the longest matching rule,
// wildcards and the end anchor, paths compared in one encoding, and a hostile
// file parsed in bounded work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RobotsTxt.h"

namespace {

// Turns robots.txt text into a TRobotsTxt and compares its answer for a path with the expected
// one. The text and the crawler's name go into Parse together, while Allows takes a path alone, so
// one parsed object answers for one crawler. Two tables of cases run through loops that parse
// afresh for each row; the later tests call Parse directly on text too large or too special for a
// table. The tests share nothing but a constant example text, so they can run in any order.
struct TAllowCase {
  // Goes into the failure trace, so it should tell the row apart from neighbours that use the same
  // text.
  const char* name;
  std::string robots;
  // Handed to Allows as it stands: it may carry a query or percent escapes, or be empty.
  const char* path;
  // True is also the answer when no rule matches, so many true rows show that a rule was ignored,
  // belongs to another group or fails to match.
  bool allowed;
};

// The example file of RFC 9309 (5.1), read for several crawlers.
const std::string kRfcExample =
    "User-Agent: *\n"
    "Disallow: *.gif$\n"
    "Disallow: /example/\n"
    "Allow: /publications/\n"
    "\n"
    "User-Agent: foobot\n"
    "Disallow:/\n"
    "Allow:/example/page.html\n"
    "Allow:/example/allowed.gif\n"
    "\n"
    "User-Agent: barbot\n"
    "User-Agent: bazbot\n"
    "Disallow: /example/page.html\n"
    "\n"
    "User-Agent: quxbot\n"
    "\n"
    "EOF\n";

// The text stays fixed and the crawler varies, so a differing answer for the same path comes from
// group selection. The "EOF" line has no colon and must not disturb the empty group before it.
TEST(RobotsTxt, TheRfcExampleForEachCrawler) {
  struct TCase {
    const char* agent;
    const char* path;
    bool allowed;
  };
  // For foobot, "/example/page.html" matches both "/" (1 character) and its own Allow (18), and
  // the longer one wins. For otherbot, "*.gif$" stops "/images/a.gif" but not "/images/a.gif?x",
  // because the query stands between ".gif" and the end.
  const TCase cases[] = {
      {"foobot", "/example/page.html", true},
      {"foobot", "/example/allowed.gif", true},
      {"foobot", "/example/other.html", false},
      {"foobot", "/", false},
      {"barbot", "/example/page.html", false},
      {"bazbot", "/example/page.html", false},
      // barbot's own group replaces "*": its rules do not add to it.
      {"barbot", "/example/other.html", true},
      {"barbot", "/a.gif", true},
      // A group with no rules allows everything, and still replaces "*".
      {"quxbot", "/example/x.html", true},
      {"otherbot", "/example/x.html", false},
      {"otherbot", "/publications/a.html", true},
      {"otherbot", "/images/a.gif", false},
      {"otherbot", "/images/a.gif?x", true},
      {"otherbot", "/robots.txt", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.agent) + " " + c.path);
    // The crawler is chosen in Parse, so each row needs its own parse even though the text is the
    // same.
    EXPECT_EQ(TRobotsTxt::Parse(kRfcExample, c.agent).Allows(c.path), c.allowed);
  }
}

TEST(RobotsTxt, RulesAndGroupsAsCrawlersReadThem) {
  const TAllowCase cases[] = {
      // Which group: ours over "*", by product name, merged when repeated.
      {"ours over every crawler",
       "User-agent: *\nDisallow: /x/\nUser-agent: sitelark\nDisallow: /y/\n", "/x/page", true},
      {"ours over every crawler, its own rule",
       "User-agent: *\nDisallow: /x/\nUser-agent: sitelark\nDisallow: /y/\n", "/y/page", false},
      {"the group for others only", "User-agent: otherbot\nDisallow: /\n", "/a", true},
      {"the product name with a version", "User-agent: Sitelark/1.0\nDisallow: /a\n", "/a", false},
      {"the product name in capitals", "User-agent: SITELARK\nDisallow: /a\n", "/a", false},
      {"a longer name is another crawler", "User-agent: sitelarkbot\nDisallow: /a\n", "/a", true},
      {"groups for us merged",
       "User-agent: sitelark\nDisallow: /a\n\nUser-agent: other\nDisallow: /b\n\n"
       "User-agent: sitelark\nDisallow: /c\n",
       "/c", false},
      {"groups for us merged, the other's rule not ours",
       "User-agent: sitelark\nDisallow: /a\n\nUser-agent: other\nDisallow: /b\n\n"
       "User-agent: sitelark\nDisallow: /c\n",
       "/b", true},
      {"user-agent lines in a row make one group",
       "User-agent: other\nUser-agent: sitelark\nDisallow: /a\n", "/a", false},
      {"a user-agent after rules starts a group",
       "User-agent: sitelark\nDisallow: /a\nUser-agent: other\nDisallow: /b\n", "/b", true},
      {"rules before any user-agent count for nobody", "Disallow: /\n", "/a", true},
      {"a blank line does not end a group", "User-agent: sitelark\n\nDisallow: /a\n", "/a", false},
      {"a sitemap line does not end a group",
       "User-agent: sitelark\nSitemap: https://h/s.xml\nDisallow: /a\n", "/a", false},
      // The longest match; Allow on a tie.
      {"longer disallow", "User-agent: *\nDisallow: /x/page.html\nAllow: /x/\n", "/x/page.html",
       false},
      {"wildcard longer than the allow", "User-agent: *\nAllow: /page\nDisallow: /*.html\n",
       "/page.html", false},
      {"wildcard shorter than the allow", "User-agent: *\nAllow: /x/page.\nDisallow: /*.html\n",
       "/x/page.html", true},
      {"tie goes to allow", "User-agent: *\nDisallow: /folder\nAllow: /folder\n", "/folder/x",
       true},
      {"empty disallow allows all", "User-agent: *\nDisallow:\n", "/anything", true},
      {"empty disallow is no rule", "User-agent: *\nDisallow:\nDisallow: /a\n", "/a", false},
      {"a prefix, not the whole path", "User-agent: *\nDisallow: /fish\n", "/fish.html", false},
      {"case matters in paths", "User-agent: *\nDisallow: /fish\n", "/Fish", true},
      {"the query takes part", "User-agent: *\nDisallow: /*?\n", "/a?b=1", false},
      {"no query, no match", "User-agent: *\nDisallow: /*?\n", "/a", true},
      // Wildcards and the end anchor.
      {"star in the middle", "User-agent: *\nDisallow: /foo/*/qux\n", "/foo/bar/baz/qux", false},
      {"star matches nothing too", "User-agent: *\nDisallow: /foo*/qux\n", "/foo/qux", false},
      {"star needs the rest", "User-agent: *\nDisallow: /foo/*/qux\n", "/foo/bar/quz", true},
      {"anchor: the whole path", "User-agent: *\nDisallow: /foo/bar$\n", "/foo/bar", false},
      {"anchor: not a longer one", "User-agent: *\nDisallow: /foo/bar$\n", "/foo/bar/", true},
      {"anchor after a star", "User-agent: *\nDisallow: /*.php$\n", "/a/b.php", false},
      {"anchor after a star, more behind", "User-agent: *\nDisallow: /*.php$\n", "/a.php?x", true},
      {"anchor: the last piece at the end only", "User-agent: *\nDisallow: /*ab$\n", "/abab",
       false},
      {"a dollar inside is a character", "User-agent: *\nDisallow: /a$b\n", "/a$b", false},
      {"allow only the root", "User-agent: *\nAllow: /$\nDisallow: /\n", "/", true},
      {"allow only the root, not below", "User-agent: *\nAllow: /$\nDisallow: /\n", "/page", false},
      // One encoding for paths and patterns.
      {"unreserved escape decoded in the path", "User-agent: *\nDisallow: /foo/bar/baz\n",
       "/foo/bar/%62%61%7A", false},
      {"unreserved escape decoded in the rule", "User-agent: *\nDisallow: /foo/bar/%62%61%7A\n",
       "/foo/bar/baz", false},
      {"hex digits in either case", "User-agent: *\nDisallow: /a%2fb\n", "/a%2Fb", false},
      {"a reserved escape stays one", "User-agent: *\nDisallow: /a%2Fb\n", "/a/b", true},
      {"letters beyond ASCII in the rule", "User-agent: *\nDisallow: /foo/bar/\xE3\x83\x84\n",
       "/foo/bar/%E3%83%84", false},
      {"an escaped star in the rule is a star", "User-agent: *\nDisallow: /file-with-a-%2A.html\n",
       "/file-with-a-*.html", false},
      {"a path's star is no wildcard", "User-agent: *\nDisallow: /a%2Ab\n", "/axxb", true},
      {"an escaped dollar", "User-agent: *\nDisallow: /foo-%24\n", "/foo-$", false},
      // The file's form: keys, comments, line ends, a byte order mark.
      {"keys in any case", "USER-AGENT: *\nDISALLOW: /a\n", "/a", false},
      {"a known misspelling", "useragent: *\ndisalow: /a\n", "/a", false},
      {"user agent with a space", "user agent: *\nDisallow: /a\n", "/a", false},
      {"an unknown key is ignored", "User-agent: *\nNoindex: /a\n", "/a", true},
      {"a line without colon is ignored", "User-agent: *\nDisallow /a\n", "/a", true},
      {"comments", "# Disallow: /\nUser-agent: * # everyone\nDisallow: /foo/quz#qux\nAllow: /\n",
       "/foo/quz", false},
      {"a commented rule", "User-agent: *\n# Disallow: /\nAllow: /\n", "/a", true},
      {"CR LF", "User-agent: *\r\nDisallow: /a\r\n", "/a", false},
      {"CR alone", "User-agent: *\rDisallow: /a\r", "/a", false},
      {"byte order mark", "\xEF\xBB\xBFUser-agent: *\nDisallow: /a\n", "/a", false},
      {"spaces around", "  User-agent :  *  \n  Disallow :  /a  \n", "/a", false},
      {"robots.txt always allowed", "User-agent: *\nDisallow: /\n", "/robots.txt", true},
      {"but not what starts like it", "User-agent: *\nDisallow: /\n", "/robots.txt.bak", false},
      {"an empty path is the root", "User-agent: *\nDisallow: /$\n", "", false},
  };
  for (const TAllowCase& c : cases) {
    // The trace lasts for one pass of the loop, and EXPECT_EQ does not stop the test, so one run
    // reports every failing row by name.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TRobotsTxt::Parse(c.robots, "sitelark").Allows(c.path), c.allowed);
  }
}

TEST(RobotsTxt, NoFileAllowsAllAnUnreachableOneNothing) {
  // A default-constructed object holds no rules and so allows the path, the same answer as for
  // parsed empty text.
  EXPECT_TRUE(TRobotsTxt().Allows("/a"));
  EXPECT_TRUE(TRobotsTxt::Parse("", "sitelark").Allows("/a"));
  EXPECT_FALSE(TRobotsTxt::DisallowAll().Allows("/"));
  EXPECT_FALSE(TRobotsTxt::DisallowAll().Allows("/a?b"));
  // The exemption for "/robots.txt" holds even here, where no parsed rule is involved.
  EXPECT_TRUE(TRobotsTxt::DisallowAll().Allows("/robots.txt"));
}

// Sitemap lines belong to no group: the first stands before any User-agent and the second inside
// another crawler's group, yet both are returned. The last has an empty value and adds no entry.
TEST(RobotsTxt, SitemapsWhereverTheyStand) {
  const TRobotsTxt robots = TRobotsTxt::Parse(
      "Sitemap: https://h/one.xml\n"
      "User-agent: other\nDisallow: /\n"
      "sitemap:https://h/two.xml.gz # the archive\n"
      "User-agent: *\nAllow: /\nSitemap:\n",
      "sitelark");
  // Comparing vectors also fixes the order, which is that of the file, and shows that the trailing
  // comment is stripped from the second address.
  EXPECT_EQ(robots.Sitemaps(),
            (std::vector<std::string>{"https://h/one.xml", "https://h/two.xml.gz"}));
}

TEST(RobotsTxt, AHostileFileCostsBoundedWork) {
  // Beyond the bound nothing is read: not a rule, nor the line cut at it.
  std::string big = "User-agent: *\n";
  while (big.size() < 600 * 1024) big += "Allow: /filler/" + std::string(100, 'x') + "\n";
  // The rule follows at least 600 KiB of filler. No filler line matches "/late", so the path would
  // be refused if the rule were read.
  const TRobotsTxt late = TRobotsTxt::Parse(big + "Disallow: /late\n", "sitelark");
  EXPECT_TRUE(late.Allows("/late"));
  // The counterpart: the same bulk placed after a rule must not cost that rule its effect.
  const TRobotsTxt early = TRobotsTxt::Parse("User-agent: *\nDisallow: /early\n" + big, "sitelark");
  EXPECT_FALSE(early.Allows("/early"));
  // A cut line is dropped, not read short: "Allow: /pri" would allow too much.
  std::string cut = "User-agent: *\nDisallow: /\n";
  // The text before the "#" run is 26 bytes, and the run plus its newline brings the total to 10
  // bytes short of 512 KiB. A cut there leaves "Allow: /pr", which as a prefix would match "/pri"
  // and beat "Disallow: /". The whole line does not match "/pri", so only a shortened reading
  // could allow it.
  cut += std::string(512 * 1024 - cut.size() - 11, '#') + "\nAllow: /private-but-allowed\n";
  EXPECT_FALSE(TRobotsTxt::Parse(cut, "sitelark").Allows("/pri"));

  // Many stars against a long path that almost matches: a backtracking
  // matcher takes exponential time here; this one a few searches. Finishing
  // at all is the check.
  std::string stars = "User-agent: *\nDisallow: /";
  // Gives 2000 pieces "a", each followed by a star, and then a final "b".
  for (int i = 0; i < 2000; ++i) stars += "a*";
  stars += "b\n";
  const TRobotsTxt hostile = TRobotsTxt::Parse(stars, "sitelark");
  // The 4000 letters satisfy every "a" piece, but there is no "b", so the match fails only at the
  // last piece.
  EXPECT_TRUE(hostile.Allows("/" + std::string(4000, 'a')));
  // Adding the "b" makes the same rule match, which proves that the answer above did not come from
  // the long rule being dropped.
  EXPECT_FALSE(hostile.Allows("/" + std::string(4000, 'a') + "b"));
}

}  // namespace
