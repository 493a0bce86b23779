// The pages --cache keeps for conditional requests: what goes in comes back
// byte for byte, only pages a server can be asked about again are kept, a
// damaged file gives what is sound in it, and the file of checked links
// beside it is read as before.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "CliRun.h"
#include "PageStore.h"
#include "ResultCache.h"

namespace {

using namespace cli;

// The clock is handed to each store as a number, so a test moves to a later run by adding seconds
// to this and never waits.
constexpr std::int64_t kNow = 1'800'000'000;

// The defaults describe a page the store will keep: it was scanned and has a validator, here an
// ETag with its quotes as part of the value. Tests that want a page refused take one of these
// away.
TServedFacts factsOf(const std::string& address, const std::string& etag = "\"v1\"",
                     const std::string& lastModified = "") {
  TServedFacts f;
  f.address = address;
  f.outcome.status = 200;
  f.etag = etag;
  f.lastModified = lastModified;
  f.contentType = "text/html";
  f.charset = "utf-8";
  f.scanned = true;
  return f;
}

// Lines count up from 1, the column is 7 throughout and both flags are off. The damaged-file rows
// further down search the saved text for these very values, so a change here means changing their
// patterns too.
TPageLinks linksOf(std::vector<std::string> texts, std::vector<std::string> ids = {}) {
  TPageLinks l;
  std::int64_t line = 1;
  for (std::string& t : texts) l.links.push_back({std::move(t), line++, 7, false, false});
  l.ids = std::move(ids);
  return l;
}

// What a stored page must give back of what was kept.
void expectSame(const TStoredPage& got, const std::string& address, const TServedFacts& f,
                const TPageLinks& l) {
  EXPECT_EQ(got.facts.address, address);
  EXPECT_EQ(got.facts.outcome.status, f.outcome.status);
  EXPECT_EQ(got.facts.etag, f.etag);
  EXPECT_EQ(got.facts.lastModified, f.lastModified);
  EXPECT_EQ(got.facts.finalAddress, f.finalAddress);
  EXPECT_EQ(got.facts.contentType, f.contentType);
  EXPECT_EQ(got.facts.charset, f.charset);
  EXPECT_EQ(got.facts.tooLarge, f.tooLarge);
  // Compared with true and not with f.scanned, since a page that was not scanned is never stored.
  EXPECT_TRUE(got.facts.scanned);
  // linksOf leaves the file unset, so the store itself has to fill in the address the page was
  // kept under.
  EXPECT_EQ(got.links.file, address);
  EXPECT_EQ(got.links.sheet, l.sheet);
  EXPECT_EQ(got.links.base, l.base);
  EXPECT_EQ(got.links.readError, l.readError);
  EXPECT_EQ(got.links.ids, l.ids);
  // A fatal failure here leaves only this function, before the loop can index past the end of a
  // shorter list. The calling test goes on with its next check.
  ASSERT_EQ(got.links.links.size(), l.links.size());
  for (std::size_t k = 0; k < l.links.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(got.links.links[k].text, l.links[k].text);
    EXPECT_EQ(got.links.links[k].line, l.links[k].line);
    EXPECT_EQ(got.links.links[k].column, l.links[k].column);
    EXPECT_EQ(got.links.links[k].styleSheet, l.links[k].styleSheet);
    EXPECT_EQ(got.links.links[k].tooLong, l.links[k].tooLong);
  }
}

// An empty result means there is nothing to tell. That covers a sound file, a missing one, and one
// from which damaged records were skipped.
std::string load(TPageFile& store, const std::string& file) {
  const std::string why = store.Load(file);
  return why;
}

// Bytes an escape could be confused with or that end a line or a field.
const std::string kOdd[] = {
    "",
    "plain.html",
    "tab\there",
    "line\nfeed and\r\nboth\r",
    std::string("nul\0byte\0", 9),
    "back\\slash\\",
    "\\t is not a tab, \\x41 not an A, \\\\n",
    "\x01\x1f\x7f control",
    "\xff\xfe caf\xc3\xa9 \xe2\x80\xa8",
    "P\t1\tnot a page line",
    "\nL\t1\t1\t0\tnot a link line\nI\tnor an id",
    std::string(64 * 1024, '\t'),
};

// Puts each odd text through every text field of a page, then checks it at three points: straight
// from memory, after a save and a load, and after a second save.
TEST(PageStore, OddTextsComeBackByteForByte) {
  TempDir dir;
  const std::string file = dir / "links.cache.pages";
  TPageFile store(kNow);
  for (std::size_t k = 0; k < std::size(kOdd); ++k) {
    SCOPED_TRACE(k);
    // The index keeps the addresses distinct whatever the odd text is, so the count after loading
    // must equal the number of texts.
    const std::string address = "http://h/" + std::to_string(k) + kOdd[k];
    // The added "e" keeps the ETag from being empty. For the first odd text Last-Modified is empty
    // as well, and without any validator the page would not be kept at all.
    TServedFacts f = factsOf(address, kOdd[k] + "e", kOdd[k]);
    f.outcome.status = 200 + static_cast<int>(k);
    f.finalAddress = kOdd[k];
    f.contentType = kOdd[k];
    f.charset = kOdd[k];
    f.tooLarge = k % 2 == 1;
    // Three links: the text itself, its neighbour (the last one wraps round to the first), and the
    // text doubled. For the last entry the doubled text is 131072 tabs, which must still fit the
    // store's line limit once escaped.
    TPageLinks l = linksOf({kOdd[k], kOdd[(k + 1) % std::size(kOdd)], kOdd[k] + kOdd[k]},
                           {kOdd[k], "id" + kOdd[k]});
    l.links[1].styleSheet = true;
    l.links[2].tooLong = true;
    // Both ends of the number's use: a negative line and the largest 64-bit column must survive
    // being written as text and read again.
    l.links[2].line = -1;
    l.links[2].column = std::numeric_limits<std::int64_t>::max();
    l.sheet = k % 3 == 0;
    // A missing base and an empty one are different facts. It is missing at k = 3, 7 and 11 and
    // present but empty at k = 0, so a format that wrote both the same way would fail here.
    if (k % 4 != 3) l.base = kOdd[k];  // present, empty once
    l.readError = kOdd[k];
    store.Keep(address, f, l);
    const std::optional<TStoredPage> now = store.Find(address);
    ASSERT_TRUE(now);
    expectSame(*now, address, f, l);
  }
  ASSERT_EQ(store.Save(file, {}), "");
  TPageFile again(kNow + 60);
  ASSERT_EQ(load(again, file), "");
  EXPECT_EQ(again.Size(), std::size(kOdd));
  for (std::size_t k = 0; k < std::size(kOdd); ++k) {
    SCOPED_TRACE(k);
    const std::string address = "http://h/" + std::to_string(k) + kOdd[k];
    // The first store serves as the expected side. Its pages were compared with the originals in
    // the loop above, so these need not be built again.
    const std::optional<TStoredPage> kept = store.Find(address);
    const std::optional<TStoredPage> read = again.Find(address);
    ASSERT_TRUE(kept && read);
    expectSame(*read, address, kept->facts, kept->links);
  }
  // What a load gave is saved to the same text.
  const std::string first = ReadFile(file);
  // A new store is used because looking a page up counts as asking for it, which renews it, and
  // the one above has been searched. This one only loads and saves, a minute later, so the text
  // must match down to the times and the order of the records.
  TPageFile third(kNow + 60);
  ASSERT_EQ(load(third, file), "");
  ASSERT_EQ(third.Save(dir / "again", {}), "");
  EXPECT_EQ(ReadFile(dir / "again"), first);
}

TEST(PageStore, KeepsOnlyPagesAServerCanBeAskedAboutAgain) {
  struct Row {
    const char* name;
    // Alters a page that would be kept as it stands, so each row differs from a good page in one
    // respect.
    std::function<void(TServedFacts&, TPageLinks&)> change;
    bool kept;
  };
  const Row rows[] = {
      {"an ETag", [](TServedFacts&, TPageLinks&) {}, true},
      {"a Last-Modified only",
       [](TServedFacts& f, TPageLinks&) {
         f.etag.clear();
         f.lastModified = "Mon, 04 Jan 2027 10:00:00 GMT";
       },
       true},
      {"no validator", [](TServedFacts& f, TPageLinks&) { f.etag.clear(); }, false},
      {"not scanned", [](TServedFacts& f, TPageLinks&) { f.scanned = false; }, false},
      {"a read that raised",
       [](TServedFacts&, TPageLinks& l) {
         l.failure = std::make_exception_ptr(std::runtime_error("x"));
       },
       false},
      {"a link longer than a line",
       [](TServedFacts&, TPageLinks& l) {
         // The link's text alone is as long as a whole line may be, so the line with its other
         // fields is over the limit. The whole page must go, not just this link, or a later run
         // would take a shortened list of links for the full one.
         l.links.push_back({std::string(TPageFile::kMaxLine, 'a'), 1, 1, false, false});
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    TPageFile store(kNow);
    const std::string address = "http://h/a.html";
    // Kept before with a validator: what the page is now replaces it, or
    // drops it when it cannot be kept.
    store.Keep(address, factsOf(address, "\"old\""), linksOf({"old.html"}));
    TServedFacts f = factsOf(address);
    TPageLinks l = linksOf({"b.html"});
    row.change(f, l);
    store.Keep(address, f, l);
    const std::optional<TStoredPage> got = store.Find(address);
    EXPECT_EQ(got.has_value(), row.kept);
    if (got) expectSame(*got, address, f, l);
    ASSERT_EQ(store.Save(dir / "p", {}), "");
    TPageFile again(kNow);
    ASSERT_EQ(load(again, dir / "p"), "");
    // Zero also shows that the older version kept at the start did not find its way into the file
    // once the newer one was refused.
    EXPECT_EQ(again.Size(), row.kept ? 1u : 0u);
  }
}

// Three pages saved, then the file damaged in one way: the records the
// damage does not touch load, each as it was.
TEST(PageStore, ADamagedFileGivesWhatIsSound) {
  TempDir dir;
  const std::string addresses[] = {"http://h/a", "http://h/b", "http://h/c"};
  TPageFile store(kNow);
  for (const std::string& a : addresses)
    store.Keep(a, factsOf(a), linksOf({a + "/1", a + "/2"}, {"top"}));
  ASSERT_EQ(store.Save(dir / "good", {}), "");
  const std::string good = ReadFile(dir / "good");
  const auto recordOf = [&](const std::string& a) {
    const std::size_t from = good.find("\t" + a + "\t");
    return good.rfind('\n', from) + 1;
  };
  // The rows rely on the records lying in the order a, b, c: edits are bounded by b and c, and
  // cuts at the end of the file hit c.
  const std::size_t b = recordOf("http://h/b"), c = recordOf("http://h/c");
  // Edits a copy of the good text. The search starts at b because a's record holds many of the
  // same fields. The check against c fails both when the first match lies in a later record and
  // when there is none, as npos is larger than any offset.
  const auto replace = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    const std::size_t at = text.find(from, b);  // within b's record
    EXPECT_LT(at, c);
    return text.replace(at, from.size(), to);
  };
  const std::string huge(TPageFile::kMaxLine + 10, 'x');
  struct Row {
    const char* name;
    std::string text;
    // The addresses that must still load; the others must be absent altogether, not present in
    // part.
    std::set<std::string> sound;
  };
  // A page line ends with its counts of links and ids, here 2 and 1. The two rows with huge counts
  // are aimed at their sum: in 64 bits 18446744073709551615 + 1 wraps to 0, and the largest value
  // twice gives 18446744073709551614. The raw NUL row passes a length of 12, eleven characters and
  // the NUL, since a plain literal would end before it.
  const Row rows[] = {
      {"as saved", good, {"http://h/a", "http://h/b", "http://h/c"}},
      {"cut in the last record", good.substr(0, good.size() - 8), {"http://h/a", "http://h/b"}},
      {"cut before the last line feed",
       good.substr(0, good.size() - 1),
       {"http://h/a", "http://h/b"}},
      {"a link line with a field too many",
       replace("\thttp://h/b/1", "\t\thttp://h/b/1"),
       {"http://h/a", "http://h/c"}},
      {"a link line with a field too few",
       replace("\t7\t0\thttp://h/b/1", "\t7\thttp://h/b/1"),
       {"http://h/a", "http://h/c"}},
      {"a link line missing",
       replace("L\t2\t7\t0\thttp://h/b/2\n", ""),
       {"http://h/a", "http://h/c"}},
      {"a page line with a field too few", replace("\t200\t", "\t"), {"http://h/a", "http://h/c"}},
      {"a link count beyond any file",
       replace("\t2\t1\n", "\t18446744073709551615\t1\n"),
       {"http://h/a", "http://h/c"}},
      {"counts that overflow together",
       replace("\t2\t1\n", "\t18446744073709551615\t18446744073709551615\n"),
       {"http://h/a", "http://h/c"}},
      {"an escape no save writes",
       replace("http://h/b/1", "http://h/b/\\q"),
       {"http://h/a", "http://h/c"}},
      {"a cut escape", replace("http://h/b/1", "http://h/b/\\x4"), {"http://h/a", "http://h/c"}},
      {"a raw control byte",
       replace("http://h/b/1", std::string("http://h/b/\0", 12)),
       {"http://h/a", "http://h/c"}},
      {"no validator", replace("\t\"v1\"\t", "\t\t"), {"http://h/a", "http://h/c"}},
      {"a link line too long", replace("http://h/b/1", huge), {"http://h/a", "http://h/c"}},
      {"a huge line between records",
       good.substr(0, b) + huge + "\n" + good.substr(b),
       {"http://h/a", "http://h/b", "http://h/c"}},
      {"lines no record owns",
       good.substr(0, b) + "L\t1\t1\t0\tx\nI\ty\nZ\n\n" + good.substr(b),
       {"http://h/a", "http://h/b", "http://h/c"}},
      {"a record twice: the later stands",
       good + good.substr(b, c - b),
       {"http://h/a", "http://h/b", "http://h/c"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFile(dir / "damaged", row.text);
    TPageFile again(kNow);
    // Skipped records are not reported: as long as the header is sound, loading a damaged file
    // counts as a success.
    ASSERT_EQ(load(again, dir / "damaged"), "");
    // The size catches what the lookups below cannot, such as a broken record taken in under some
    // other address.
    EXPECT_EQ(again.Size(), row.sound.size());
    for (const std::string& a : addresses) {
      SCOPED_TRACE(a);
      const std::optional<TStoredPage> got = again.Find(a);
      EXPECT_EQ(got.has_value(), row.sound.count(a) == 1);
      if (got) expectSame(*got, a, factsOf(a), linksOf({a + "/1", a + "/2"}, {"top"}));
    }
  }
}

TEST(PageStore, AFileThatIsNoStoreIsToldAndLeftEmpty) {
  struct Row {
    const char* name;
    std::function<std::string(const TempDir&)> make;
    std::string told;  // the start of the line for people; "" for none
  };
  // Three outcomes are told apart: a missing file is normal and silent, a file that can be read
  // but does not start with the full header line is named as no store, and something that is not a
  // regular file is reported as unreadable.
  const Row rows[] = {
      {"missing", [](const TempDir& t) { return t / "none"; }, ""},
      {"empty",
       [](const TempDir& t) {
         WriteFile(t / "p", "");
         return t / "p";
       },
       "the pages kept in "},
      {"another header",
       [](const TempDir& t) {
         WriteFile(t / "p", "# sitelark-cli cache of checked web links, version 1\n");
         return t / "p";
       },
       "the pages kept in "},
      {"a large file of another kind",
       [](const TempDir& t) {
         // There is no line feed in the whole text, so looking for the header must stop at the
         // line limit or the end of the file and still give a refusal.
         WriteFile(t / "p", std::string(4 * TPageFile::kMaxLine, 'x'));
         return t / "p";
       },
       "the pages kept in "},
      {"the header alone, cut",
       [](const TempDir& t) {
         WriteFile(t / "p", "# sitelark-cli pages kept for conditional requests, version 1");
         return t / "p";
       },
       "the pages kept in "},
      {"a FIFO, which would hold the run",
       [](const TempDir& t) {
         // Nothing ever opens the other end, so a plain blocking open for reading would wait for
         // ever and the test would hang instead of failing.
         EXPECT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
         return t / "fifo";
       },
       "cannot read the pages kept in "},
      {"a directory",
       [](const TempDir& t) {
         fs::create_directory(t / "dir");
         return t / "dir";
       },
       "cannot read the pages kept in "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string file = row.make(dir);
    TPageFile store(kNow);
    // The store holds a page before the load, so a size of 0 afterwards shows that loading empties
    // it in every row, the missing file included.
    store.Keep("http://h/a", factsOf("http://h/a"), linksOf({"x"}));
    const std::string told = load(store, file);
    // Every text starts with an empty one, so for the row that expects silence the first half
    // proves nothing. The second half demands that a message is there exactly when one is
    // expected.
    EXPECT_TRUE(told.starts_with(row.told) && (row.told.empty() == told.empty())) << told;
    EXPECT_EQ(store.Size(), 0u);
  }
}

// A cache written before pages were kept has no file of pages: its results
// still serve, and saving both leaves the cache's file one that the cache
// alone reads (no line of pages in it).
TEST(PageStore, ACacheWithoutPagesStillServes) {
  TempDir dir;
  const std::string cacheFile = dir / "links.cache";
  // One result, checked 60 seconds before the clock's time, which is well inside the 3600 seconds
  // allowed when it is asked for below.
  WriteFile(cacheFile, "# sitelark-cli cache of checked web links, version 1\n" +
                           std::to_string(kNow - 60) + "\tfound\t200\t5\t-\thttp://other/x\n");
  TResultCache cache;
  cache.Load(cacheFile, [](const std::string& w) { ADD_FAILURE() << w; });
  TPageFile pages(kNow);
  EXPECT_EQ(load(pages, PageStoreFileOf(cacheFile)), "");
  EXPECT_EQ(pages.Size(), 0u);
  // Asserted first because the next line dereferences the result.
  ASSERT_TRUE(cache.FreshFound("http://other/x", kNow, 3600));
  EXPECT_EQ(cache.FreshFound("http://other/x", kNow, 3600)->status, 200);

  pages.Keep("http://h/a", factsOf("http://h/a"), linksOf({"http://other/x"}));
  ASSERT_EQ(cache.Save(cacheFile, {}), "");
  ASSERT_EQ(pages.Save(PageStoreFileOf(cacheFile), {}), "");
  EXPECT_NE(PageStoreFileOf(cacheFile), cacheFile);
  // The kept page's address must not turn up in the cache's own file. Together with the equality
  // check after reloading, this shows that the two files do not mix.
  EXPECT_EQ(ReadFile(cacheFile).find("http://h/a"), std::string::npos);
  TResultCache again;
  again.Load(cacheFile, [](const std::string& w) { ADD_FAILURE() << w; });
  EXPECT_TRUE(again == cache);
  TPageFile pagesAgain(kNow);
  EXPECT_EQ(load(pagesAgain, PageStoreFileOf(cacheFile)), "");
  EXPECT_TRUE(pagesAgain.Find("http://h/a"));

  // A store with nothing to keep makes no file beside a cache that had none.
  TPageFile empty(kNow);
  // Success is returned although nothing is written.
  ASSERT_EQ(empty.Save(dir / "none.pages", {}), "");
  EXPECT_FALSE(fs::exists(dir / "none.pages"));
}

// A page no run asked for in a long while leaves the file; one asked for
// stays, and merely loading and saving does not make a page new.
TEST(PageStore, PagesNoRunAsksForLeaveInTime) {
  TempDir dir;
  const std::string file = dir / "p";
  TPageFile first(kNow);
  for (const char* a : {"http://h/a", "http://h/b"}) first.Keep(a, factsOf(a), linksOf({"x"}));
  ASSERT_EQ(first.Save(file, {}), "");

  // Asking for a renews it at this time, while b keeps the time it was first kept. At this save b
  // has gone unseen for ten seconds less than the limit, so it is still written.
  TPageFile second(kNow + TPageFile::kKeepUnseenSeconds - 10);  // asks for a only
  ASSERT_EQ(load(second, file), "");
  EXPECT_TRUE(second.Find("http://h/a"));
  ASSERT_EQ(second.Save(file, {}), "");

  // Now b's age is exactly the limit and a's is 10 seconds. Loading still gives both, and it is
  // the save that leaves b out, so reaching the limit already counts as too old.
  TPageFile third(kNow + TPageFile::kKeepUnseenSeconds);  // asks for none
  ASSERT_EQ(load(third, file), "");
  EXPECT_EQ(third.Size(), 2u);
  ASSERT_EQ(third.Save(file, {}), "");

  TPageFile fourth(kNow + TPageFile::kKeepUnseenSeconds);
  ASSERT_EQ(load(fourth, file), "");
  EXPECT_TRUE(fourth.Find("http://h/a"));
  EXPECT_FALSE(fourth.Find("http://h/b"));
}

// Workers keep and find pages at once, one address by all of them: every
// page found is one of those kept, whole (its links match its ETag).
TEST(PageStore, WorkersKeepAndFindAtOnce) {
  TempDir dir;
  TPageFile store(kNow);
  constexpr int kWorkers = 4, kRounds = 200;
  const std::string shared = "http://h/shared";
  // Writes the same version into the ETag, the id and every link text, so parts of two versions in
  // one page show up as a mismatch. Worker 2 in round 9 gives "2.9" with 9 % 7 + 1 = 3 links, each
  // "v2.9". The changing number of links makes a mixed list easier to notice.
  const auto versionOf = [&](int worker, int round) {
    const std::string v = std::to_string(worker) + "." + std::to_string(round);
    std::vector<std::string> texts(static_cast<std::size_t>(round % 7 + 1), "v" + v);
    return std::make_pair(factsOf(shared, v), linksOf(texts, {v}));
  };
  std::atomic<int> torn{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r) {
        const auto [f, l] = versionOf(w, r);
        store.Keep(shared, f, l);
        const std::string own = "http://h/" + std::to_string(w) + "/" + std::to_string(r);
        store.Keep(own, factsOf(own), linksOf({own}));
        // The version found may be any worker's, not just the one kept a moment ago, so the page
        // is checked against its own ETag and not against f and l.
        if (const std::optional<TStoredPage> got = store.Find(shared)) {
          const std::string& v = got->facts.etag;
          bool whole = got->links.ids == std::vector<std::string>{v} && !got->links.links.empty();
          for (const TPageLink& link : got->links.links) whole = whole && link.text == "v" + v;
          if (!whole) ++torn;
        }
        // Looks for a page that the next worker keeps under its own address, from the round before
        // (round 0 looks at round 0). That worker may not have got so far, so a page not found is
        // no error; only a wrong one counts.
        const std::string before = "http://h/" + std::to_string((w + 1) % kWorkers) + "/" +
                                   std::to_string(std::max(r - 1, 0));
        if (const std::optional<TStoredPage> got = store.Find(before))
          if (got->links.links.size() != 1 || got->links.links[0].text != before) ++torn;
      }
    });
  // All workers must have ended before the count and the store are read. They also use this
  // function's locals by reference, and a thread destroyed without being joined ends the program.
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(torn.load(), 0);
  // Each of the 4 workers keeps 200 pages of its own, and the shared address counts once however
  // often it is replaced: 801 pages.
  EXPECT_EQ(store.Size(), static_cast<std::size_t>(kWorkers * kRounds + 1));
  for (int w = 0; w < kWorkers; ++w)
    for (int r = 0; r < kRounds; ++r) {
      const std::string own = "http://h/" + std::to_string(w) + "/" + std::to_string(r);
      const std::optional<TStoredPage> got = store.Find(own);
      ASSERT_TRUE(got) << own;
      EXPECT_EQ(got->links.links.at(0).text, own);
    }
  ASSERT_EQ(store.Save(dir / "p", {}), "");
  TPageFile again(kNow);
  ASSERT_EQ(load(again, dir / "p"), "");
  EXPECT_EQ(again.Size(), store.Size());
}

// Saved as the cache is saved: the same targets refused with the same
// reasons, nothing left behind, the target as it was.
TEST(PageStore, SaveIsRefusedWhereACacheSaveIs) {
  struct Row {
    const char* name;
    std::function<std::string(const TempDir&)> make;
  };
  const Row rows[] = {
      {"a FIFO",
       [](const TempDir& t) {
         EXPECT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
         return t / "fifo";
       }},
      {"a directory",
       [](const TempDir& t) {
         fs::create_directory(t / "dir");
         return t / "dir";
       }},
      {"a page of the site", [](const TempDir& t) { return t / "index.htm"; }},
      {"a page of the site through a symlink",
       [](const TempDir& t) {
         fs::create_symlink(t / "index.htm", t / "home.htm");
         return t / "home.htm";
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    WriteFile(dir / "index.htm", "<a href=\"a.htm\">a</a>\n");
    struct stat root {};
    ASSERT_EQ(::stat((dir / "index.htm").c_str(), &root), 0);
    // Recognises the page by device and inode, not by its path. That is why the row with the
    // symlink is refused too: home.htm leads to the same file as index.htm.
    const TWriteGuard guard{[&root](std::uint64_t device, std::uint64_t inode) {
                              return device == root.st_dev && inode == root.st_ino;
                            },
                            "it is a page of the site"};
    const std::string target = row.make(dir);
    // Listed after the target is made, so that the FIFO, directory or symlink belongs to the
    // expected state. Anything extra at the end, such as a temporary file, was left by a save.
    const std::set<fs::path> before(fs::directory_iterator(dir.path()), {});
    TPageFile store(kNow);
    // A page has to be kept first, because a store with nothing in it writes no file and might
    // have no reason to refuse.
    store.Keep("http://h/a", factsOf("http://h/a"), linksOf({"x"}));
    const std::string why = store.Save(target, guard);
    TResultCache cache;
    EXPECT_FALSE(why.empty());
    // The cache is given the same target and the same guard, so the wording is held equal without
    // being spelled out here.
    EXPECT_EQ(why, cache.Save(target, guard));
    EXPECT_EQ(ReadFile(dir / "index.htm"), "<a href=\"a.htm\">a</a>\n");
    EXPECT_EQ(std::set<fs::path>(fs::directory_iterator(dir.path()), {}), before);
  }
}

}  // namespace
