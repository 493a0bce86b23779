// The pool that reads pages: each result comes back by its ticket whatever
// the workers and the order of taking, and Cancel keeps nothing it drops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GeneratedSite.h"
#include "PageReader.h"
#include "RuleSets.h"

namespace {

TPageRequest requestOf(std::string file, bool sheet) {
  TPageRequest request;
  request.file = std::move(file);
  request.sheet = sheet;
  return request;
}

std::vector<TPageRequest> pagesOf(const TGeneratedSite& site, int pages) {
  std::vector<TPageRequest> requests;
  requests.push_back(requestOf(site.Root(), false));
  for (int k = 1; k < pages; ++k)
    requests.push_back(requestOf(
        (site.Dir() / ("d" + std::to_string(k / 20) + "/p" + std::to_string(k % 20) + ".html"))
            .string(),
        false));
  requests.push_back(requestOf((site.Dir() / "style.css").string(), true));
  requests.push_back(requestOf((site.Dir() / "none.html").string(), false));
  return requests;
}

std::vector<std::string> textsOf(const TPageLinks& page) {
  std::vector<std::string> texts{page.file, std::to_string(page.opened)};
  for (const TPageLink& link : page.links)
    texts.push_back(link.text + ":" + std::to_string(link.line) + ":" +
                    std::to_string(link.column));
  return texts;
}

}  // namespace

TEST(PageReader, EachResultComesBackByItsTicket) {
  const TGeneratedSite site(60, 3);
  const std::vector<TPageRequest> requests = pagesOf(site, 60);
  for (const char* name : {"web", "classic"}) {
    const auto rules = FindRuleSet(name)->make({});
    for (int workers : {1, 4}) {
      SCOPED_TRACE(std::string(name) + ", workers " + std::to_string(workers));
      TPageReader reader(*rules, workers);
      std::vector<std::uint64_t> tickets;
      for (const TPageRequest& r : requests) tickets.push_back(reader.Submit(r));
      // Taken last first: every result waits for its ticket.
      for (std::size_t i = requests.size(); i-- > 0;)
        EXPECT_EQ(textsOf(reader.Take(tickets[i])), textsOf(ReadPageLinks(*rules, requests[i])));
    }
  }
}

TEST(PageReader, CancelKeepsNothingOfTheReadsItDrops) {
  const TGeneratedSite site(100, 3);
  const std::vector<TPageRequest> requests = pagesOf(site, 100);
  const auto rules = FindRuleSet("web")->make({});
  TPageReader reader(*rules, 4);
  std::vector<std::uint64_t> dropped;
  for (int round = 0; round < 3; ++round)
    for (const TPageRequest& r : requests) dropped.push_back(reader.Submit(r));
  reader.Cancel();
  for (const std::uint64_t ticket : dropped) {
    ASSERT_TRUE(reader.Ready(ticket));
    EXPECT_TRUE(reader.Take(ticket).file.empty());
  }
  // The reader goes on with what is asked after.
  const std::uint64_t after = reader.Submit(requests[5]);
  EXPECT_EQ(textsOf(reader.Take(after)), textsOf(ReadPageLinks(*rules, requests[5])));
  // Reads still queued at the end go with the reader, which waits for none.
  for (const TPageRequest& r : requests) reader.Submit(r);
}
