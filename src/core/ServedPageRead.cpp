#include <memory>
#include <optional>
#include <utility>

#include "CharsetStream.h"
#include "LinkRules.h"
#include "ServedPage.h"
#include "UiHooks.h"

namespace {

bool isHtmlType(const std::string& type) {
  return type == "text/html" || type == "application/xhtml+xml";
}

bool succeeded(const TCheckOutcome& outcome) {
  return outcome.failure == TCheckFailure::None && outcome.status >= 200 && outcome.status < 300;
}

const char* const kTooLarge = "larger than the size cap (--max-page-size): its links read up to it";

// The kept copy's links and facts, for an answer that says it is current.
TPageLinks keptPage(TStoredPage stored, const TServedFacts& answer, const TPageRequest& request) {
  TPageLinks out = std::move(stored.links);
  out.file = request.file;
  out.sheet = request.sheet;
  out.sitemap = request.sitemap;
  out.opened = true;
  TServedFacts facts = std::move(stored.facts);
  facts.notModified = true;
  // Where the redirects ended is kept as the final address.
  if (facts.outcome.finalUrl.empty() && !facts.finalAddress.empty() &&
      facts.finalAddress != facts.address)
    facts.outcome.finalUrl = facts.finalAddress;
  facts.bytes = answer.bytes;
  facts.outcome.retried = answer.outcome.retried;
  out.served = std::move(facts);
  return out;
}

}  // namespace

std::optional<TPageLinks> TServedMemo::Take(const std::string& key) {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return !fetching_.count(key); });
  if (const auto known = pages_.find(key); known != pages_.end()) return known->second;
  fetching_.insert(key);
  return std::nullopt;
}

void TServedMemo::Put(const std::string& key, const TPageLinks& page) {
  {
    const std::lock_guard lock(mutex_);
    pages_.insert_or_assign(key, page);
    fetching_.erase(key);
  }
  done_.notify_all();
}

void TServedMemo::Offer(const std::string& key, const TPageLinks& page) {
  const std::lock_guard lock(mutex_);
  if (!fetching_.count(key)) pages_.try_emplace(key, page);
}

void TServedMemo::Abandon(const std::string& key) {
  {
    const std::lock_guard lock(mutex_);
    fetching_.erase(key);
  }
  done_.notify_all();
}

void TServedMemo::Clear() {
  const std::lock_guard lock(mutex_);
  pages_.clear();
}

namespace {

TPageLinks fetchServedPage(const TLinkRules& rules, const TPageRequest& request);

}  // namespace

TPageLinks ReadServedPage(const TLinkRules& rules, const TPageRequest& request) {
  if (!request.memo) return fetchServedPage(rules, request);
  // A page is read as a page, a sheet or a sitemap: each is its own read.
  const std::string key = std::string(request.sitemap ? "m "
                                      : request.sheet ? "s "
                                                      : "p ") +
                          request.address;
  if (std::optional<TPageLinks> known = request.memo->Take(key)) {
    known->file = request.file;
    return std::move(*known);
  }
  try {
    TPageLinks page = fetchServedPage(rules, request);
    // A failure that kept the answer away is asked again by the next read.
    if (page.served && page.served->outcome.failure == TCheckFailure::None && !page.failure) {
      request.memo->Put(key, page);
      // The page its redirects led to, for a read of that address that comes after.
      if (const std::string& final = page.served->finalAddress;
          page.opened && !final.empty() && final != request.address) {
        TPageLinks there = page;
        there.served->address = final;
        there.served->outcome.finalUrl.clear();
        request.memo->Offer(key.substr(0, 2) + final, there);
      }
    } else
      request.memo->Abandon(key);
    return page;
  } catch (...) {
    request.memo->Abandon(key);
    throw;
  }
}

namespace {

TPageLinks fetchServedPage(const TLinkRules& rules, const TPageRequest& request) {
  TPageLinks out;
  out.file = request.file;
  out.sheet = request.sheet;
  out.sitemap = request.sitemap;
  std::optional<TStoredPage> stored;
  TFetchRequest fetch;
  fetch.address = request.address;
  fetch.mayFollow = request.mayFollow;
  std::unique_ptr<TFetchedPage> page;
  try {
    // A sitemap is read whole each run: it is few bytes beside the pages it lists.
    if (request.store && !request.sitemap) stored = request.store->Find(request.address);
    if (stored) {
      fetch.ifNoneMatch = stored->facts.etag;
      fetch.ifModifiedSince = stored->facts.lastModified;
    }
    page = request.fetcher->Open(fetch);
  } catch (...) {
    out.failure = std::current_exception();
    return out;
  }
  if (page->Facts().notModified && stored)
    return keptPage(std::move(*stored), page->Facts(), request);
  const TServedFacts& facts = page->Facts();
  // A sitemap is told by its bytes (XML, gzip), whatever its server calls it.
  const bool scan = succeeded(facts.outcome) && !facts.redirectLeftScope &&
                    (request.sitemap ? true
                     : request.sheet ? facts.contentType == "text/css"
                                     : isHtmlType(facts.contentType));
  if (scan) {
    TKeptMessages kept;
    // A sheet's url() values are ASCII in practice; a page's links follow its charset.
    std::unique_ptr<TStream> decoded =
        request.sheet || request.sitemap ? nullptr : DecodingStream(*page, facts.charset);
    rules.ExtractLinks(request, decoded ? *decoded : static_cast<TStream&>(*page), out);
    for (TKeptMessages::TMessage& m : kept.Take())
      out.messages.emplace_back(std::move(m.caption), std::move(m.text));
    out.opened = true;
  }
  // An answer not read says whether it was empty, as a check's answer does.
  std::size_t peeked = 0;
  if (!scan && succeeded(facts.outcome)) {
    char byte = 0;
    try {
      peeked = page->Read(&byte, 1);
    } catch (...) {
      // Said by the facts' outcome, if anything.
    }
  }
  out.served = page->Facts();  // complete now that the body was read
  if (!scan) out.served->outcome.bytes = peeked;
  out.served->scanned = scan;
  if (scan && out.served->tooLarge && out.readError.empty()) out.readError = kTooLarge;
  if (scan && request.store && !request.sitemap && !out.failure && out.readError.empty() &&
      (!out.served->etag.empty() || !out.served->lastModified.empty())) {
    try {
      request.store->Keep(request.address, *out.served, out);
    } catch (...) {
      out.failure = std::current_exception();
    }
  }
  return out;
}

}  // namespace
