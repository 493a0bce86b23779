// A page served over HTTP: what fetching it gave besides its links, and the
// two seams the page read goes through for it: the fetcher, which asks the
// server (TPageFetcher), and the store, which keeps pages between runs so that
// a page the server says is unchanged (304) is not read again (TPageStore).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "PageLinks.h"
#include "ServedFacts.h"
#include "Streams.h"

// One page to fetch.
struct TFetchRequest {
  std::string address;  // absolute http: or https: URL, without fragment
  // Validators of a stored copy: a conditional GET when either is set.
  std::string ifNoneMatch;
  std::string ifModifiedSince;
  // Whether a redirect to that address (absolute, without fragment) is
  // followed; null: every http: and https: address is. A redirect to any
  // other scheme is never followed.
  std::function<bool(const std::string&)> mayFollow;
};

// The final answer of a fetch: its facts, and its body as it arrives (never
// held whole). Read returns 0 at the body's end, at the size cap (tooLarge)
// or when the transfer fails (the facts' outcome then says why); bytes and
// tooLarge are complete once it has.
class TFetchedPage : public TStream {
 public:
  virtual const TServedFacts& Facts() const = 0;
};

// Fetches pages; safe on any thread, many fetches at once. It keeps the
// limits of the remote check (requests at once, per host, Retry-After, hosts
// given up) across every fetch it makes.
class TPageFetcher {
 public:
  virtual ~TPageFetcher() = default;
  // One GET for request.address and the hops of the redirects it may follow;
  // returns once the head of the final answer is in (or the fetch failed).
  virtual std::unique_ptr<TFetchedPage> Open(const TFetchRequest& request) = 0;
};

// A page kept from an earlier run: its validators, facts and links.
struct TStoredPage {
  TServedFacts facts;
  TPageLinks links;  // links, ids, base, readError; file names the address
};

// Pages kept between runs (the command line's --cache). Safe on any thread.
class TPageStore {
 public:
  virtual ~TPageStore() = default;
  // The page kept for the address (without fragment), if any.
  virtual std::optional<TStoredPage> Find(const std::string& address) const = 0;
  // Keeps a page read now (facts.scanned, with a validator), in place of
  // what was kept for its address.
  virtual void Keep(const std::string& address, const TServedFacts& facts,
                    const TPageLinks& links) = 0;
};

struct TRemoteCheckSettings;
class THttpClient;

// A fetcher over client with the check's settings (user agent, time-outs,
// maxParallel requests at once, hostJobs a host, Retry-After waits and
// maxRetries, maxRedirects hops, hosts given up as the check gives them up)
// that reads at most maxPageBytes of a page's body.
std::shared_ptr<TPageFetcher> MakeHttpPageFetcher(std::shared_ptr<THttpClient> client,
                                                  const TRemoteCheckSettings& settings,
                                                  std::uint64_t maxPageBytes);

class TLinkRules;
// Fetches the request's page (request.address through request.fetcher) and
// extracts its links by the rules when its answer is a page to scan: a
// success, not redirected out of the scope, HTML (a style sheet for a sheet
// link) by its Content-Type, decoded by its charset. With a store, a page
// kept there is asked for with its validators and, when the server says it
// is unchanged, its kept links stand without a read. out.opened says whether
// links were read (or kept); out.served holds what the fetch gave.
TPageLinks ReadServedPage(const TLinkRules& rules, const TPageRequest& request);

// The pages a tree fetched, by address, for the tree's life: a page shown at
// many nodes (the window reads a page at every node that shows it) is fetched
// once. A read of an address another read is fetching waits for it. Safe on
// any thread.
class TServedMemo {
 public:
  // The page read for key, waiting while another read fetches it; nullopt
  // when none was: the caller is then to fetch it and Put (or Abandon) it.
  std::optional<TPageLinks> Take(const std::string& key);
  void Put(const std::string& key, const TPageLinks& page);
  // Keeps page for key unless a page is kept or fetched for it.
  void Offer(const std::string& key, const TPageLinks& page);
  void Abandon(const std::string& key);
  // Forgets every page (a new tree); reads under way put theirs after it.
  void Clear();

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::unordered_map<std::string, TPageLinks> pages_;
  std::unordered_set<std::string> fetching_;
};
