// The web rules: a page is read as a browser reads it (the HTML standard's
// tokenizer and the attributes that name resources), every link is resolved as
// a URL against the page's own file: URL or its base, its kind follows its
// scheme, and a local target is found, broken or a page to scan by what the
// file system holds. Fragments are checked against the ids of their page.
#include "WebLinkRules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "AsciiText.h"
#include "CheckOutcome.h"
#include "CrawlScope.h"
#include "CssTokenizer.h"
#include "Exceptions.h"
#include "FileTable.h"
#include "HtmlTool.h"
#include "LinkExtractor.h"
#include "RobotsTxt.h"
#include "ServedPage.h"
#include "Sitemap.h"
#include "Streams.h"
#include "TextHash.h"
#include "UiHooks.h"
#include "WebTokenizer.h"
#include "WebUrl.h"
#include "twWebView.h"

namespace {

// The name in host notation (slashes), as the file system takes it.
std::string hostPathOf(const std::string& name) { return ReplaceChar(name, '\\', '/'); }

bool hasPageExtension(std::string_view path) {
  for (std::string_view ext : {".html", ".htm", ".xhtml", ".shtml"})
    if (EndsWithIgnoringCase(path, ext)) return true;
  return false;
}

// A file's first bytes, for the test whether it is an HTML page (or a
// redirect stub).
std::string firstBytes(const std::string& path, std::size_t size = 512) {
  std::string bytes(size, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  ssize_t n =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, bytes.data(), bytes.size()) : -1;
  ::close(fd);
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

bool isLoop(const TFileFacts& facts) { return facts.error == ELOOP; }

// A path that begins with "/" (and not "//") is taken from the site root, as a
// web server serving the site would.
bool isRootRelative(std::string_view ref) {
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  return !ref.empty() && slash(ref[0]) && (ref.size() == 1 || !slash(ref[1]));
}

// A redirect stub is a page whose first kRedirectStubBytes hold a whole meta
// refresh without delay; a fragment into it is looked for through at most
// kMaxRedirectStubs of them, as a reader's browser is sent on.
constexpr std::size_t kRedirectStubBytes = 2048;
constexpr int kMaxRedirectStubs = 5;
constexpr char kLineRange[] = "line range";
// The most of a robots.txt read (RFC 9309 asks for at least 500 KiB), and the
// product token its groups are matched against.
constexpr std::size_t kRobotsBytes = 512 * 1024;
constexpr char kRobotsProduct[] = "sitelark";
// The text of a node whose link is too long to keep.
const char* const kTooLong = "(link longer than 64 KiB)";

// "A-B" or "LA-LB": the same letters (or none) before the digits of each end,
// as source viewers write a range of numbered lines. The ends, or nullopt.
std::optional<std::pair<std::string_view, std::string_view>> lineRangeEnds(
    std::string_view fragment) {
  auto letters = [](std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && LowerChar(s[n]) >= 'a' && LowerChar(s[n]) <= 'z') ++n;
    return n;
  };
  auto digits = [](std::string_view s, std::size_t from) {
    std::size_t n = from;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    return n - from;
  };
  const std::size_t prefix = letters(fragment);
  const std::size_t first = digits(fragment, prefix);
  const std::size_t dash = prefix + first;
  if (first == 0 || dash >= fragment.size() || fragment[dash] != '-') return std::nullopt;
  const std::string_view from = fragment.substr(0, dash);
  const std::string_view to = fragment.substr(dash + 1);
  if (to.substr(0, prefix) != from.substr(0, prefix) || letters(to) != prefix) return std::nullopt;
  const std::size_t second = digits(to, prefix);
  if (second == 0 || prefix + second != to.size()) return std::nullopt;
  return std::pair{from, to};
}

// Where each meta refresh of a page's first bytes is, and whether it sends
// the reader on at once: a refresh after a delay shows its page first, which
// makes it no redirect stub.
class TRefreshDelays final : public TWebTokenSink {
 public:
  bool Immediate(std::int64_t line, std::int64_t column) const {
    for (const TRefresh& r : refreshes_)
      if (r.line == line && r.column == column) return r.immediate;
    return false;
  }

 private:
  struct TRefresh {
    std::int64_t line, column;
    bool immediate;
  };

  void Tag(const TWebTag& tag) override {
    if (tag.endTag || !NameIs(tag.name, "meta")) return;
    const TWebAttribute* equiv = nullptr;
    const TWebAttribute* content = nullptr;
    for (const TWebAttribute& a : tag.attributes) {
      if (NameIs(a.name, "http-equiv")) equiv = &a;
      if (NameIs(a.name, "content")) content = &a;
    }
    if (!equiv || !content || !SameIgnoringCase(equiv->value, "refresh")) return;
    // The delay is the integer part of the number it begins with.
    const std::string_view delay = TrimAsciiSpace(content->value);
    std::size_t zeros = 0;
    while (zeros < delay.size() && delay[zeros] == '0') ++zeros;
    const bool immediate =
        zeros < delay.size() ? delay[zeros] < '1' || delay[zeros] > '9' : zeros > 0;
    refreshes_.push_back({content->line, content->column, immediate});
  }

  std::vector<TRefresh> refreshes_;
};

class TWebLinkRules final : public TLinkRules {
 public:
  explicit TWebLinkRules(TWebRulesOptions options) : options_(std::move(options)) {}

  void Start(TWebView& view, const std::string& rootPage) override {
    served_ = IsServedName(rootPage);
    if (served_) {
      startServed(view, rootPage);
      return;
    }
    rootFile_ = hostPathOf(FullPath(rootPage));
    const std::string rootDir = options_.siteRoot.empty() ? std::string(DirPart(rootFile_))
                                                          : hostPathOf(FullPath(options_.siteRoot));
    siteRoot_ = rootDir.empty() || rootDir.back() == '/' ? rootDir : rootDir + '/';
    siteRootUrl_ = FileUrlOfPath(siteRoot_);
    Forget();
    view.Files().SetDiskHoldsStill(options_.diskHoldsStill);
  }

  void Forget() override {
    decltype(pages_)().swap(pages_);
    decltype(notes_)().swap(notes_);
    factsFor_ = nullptr;
    decltype(webTargets_)().swap(webTargets_);
    decltype(sheets_)().swap(sheets_);
    decltype(sitemaps_)().swap(sitemaps_);
    decltype(remappedFrom_)().swap(remappedFrom_);
    urls_.Clear();
    decltype(urlPaths_)().swap(urlPaths_);
  }

  std::string LocalFileOf(const TWebView& view, const TTreeNode* node) const override {
    std::string storage;
    return localFile(view, node, storage);
  }

  std::uint32_t FileIdOf(TWebView& view, TTreeNode* node) override {
    return localFileId(view, node);
  }

  std::uint32_t KnownFileIdOf(const TWebView& view, const TTreeNode* node) const override {
    return localFileId(view, node);
  }

  void PrepareRead(const TTreeNode* node, TPageRequest& request) const override {
    request.sheet = isSheet(node);
    request.sitemap = sitemaps_.count(node) != 0;
    if (!served_ || !IsServedName(request.file)) return;
    request.address = request.file;
    request.mayFollow = [scope = scope_](const std::string& address) {
      return scope->Takes(address);
    };
  }

  void ExtractLinks(const TPageRequest& request, TStream& page, TPageLinks& out) const override {
    if (request.sitemap) {
      extractSitemap(page, out);
      return;
    }
    if (request.sheet) {
      extractSheet(page, out);
      return;
    }
    TLinkExtractor extractor;
    // Ids serve only the fragments: unchecked, a page of a million ids costs nothing.
    if (options_.checkFragments)
      extractor.OnAnchor = [&out](std::string_view id) { out.ids.emplace_back(id); };
    extractor.OnLink = [&out](const TLinkExtractor::TLink& link) {
      const std::string_view ref = TrimAsciiSpace(link.value);
      if (link.element == "base") {
        // The first base with an href outside a template is the page's base.
        if (!out.base && !link.tooLong && !link.inTemplate) out.base = std::string(ref);
        return;
      }
      out.links.push_back({link.tooLong ? kTooLong : std::string(ref), link.line, link.column,
                           link.styleSheet, link.tooLong});
    };
    try {
      extractor.Read(page);
    } catch (...) {
      out.failure = std::current_exception();  // the links read before it stand
      return;
    }
    if (extractor.ReadFailed()) out.readError = extractor.FailureMessage();
  }

  std::string AddLinks(TWebView& view, TTreeNode* node, TPageLinks& page) override {
    if (page.sitemap) return addSitemapLinks(view, node, page);
    if (page.sheet) return addSheetLinks(view, node, page);
    const std::string& file = page.file;
    std::string baseText = baseOf(page);
    TFileTable& table = view.Files();
    const std::uint32_t fileId = table.IdOf(file);
    if (page.served) noteOf(fileId).html = 1;
    TPageFacts& facts = pageFacts(fileId);
    facts.ids.clear();
    facts.read = true;
    facts.stubLooked = false;
    for (std::string& id : page.ids) facts.ids.emplace(std::move(id));
    // A page redirected is the page at its final address too, for fragments.
    if (page.served && !page.served->finalAddress.empty() && page.served->finalAddress != file) {
      TPageFacts& final = pageFacts(table.IdOf(page.served->finalAddress));
      final.ids = facts.ids;
      final.read = true;
      noteOf(table.IdOf(page.served->finalAddress)).html = 1;
    }
    // A browser resolves every link against the document's base, a link
    // written before the <base> too: links are resolved once the page is read.
    if (page.base) {
      const TBaseUrl pageUrl(baseText);
      if (std::optional<std::string> url = resolve(pageUrl, baseText, *page.base))
        baseText = std::move(*url);
    }
    std::vector<TTreeNode*> held;
    held.reserve(page.links.size());
    for (TPageLink& link : page.links)
      if (TTreeNode* child = addLink(view, node, link)) held.push_back(child);
    resolveHeld(table, held, baseText);
    if (page.failure) return {};  // told by the caller, the fragment left alone
    if (!page.readError.empty()) return page.readError;
    checkOwnFragment(table, node, fileId);
    return {};
  }

  bool Classify(TWebView& view, TTreeNode* node) override {
    if (node->Parent() == nullptr) {  // the root page, named by the user
      node->SetKind(TLinkKind::Page);
      return true;
    }
    if (!options_.diskHoldsStill &&
        (node->Parent() != factsFor_ || node->Parent()->GetFirstChild() == node)) {
      // Another page's links, or this page's again: what the disk said may be old.
      view.Files().NewEpoch();
      factsFor_ = node->Parent();
    }
    const std::string& target = node->Target();
    if (target.empty()) {
      // Too long to keep, or no URL at all: nothing a browser could open.
      node->SetKind(TLinkKind::Other);
      if (node->ReasonCode() == TReasonCode::None)
        node->SetState(TLinkState::Broken, TReasonCode::InvalidUrl);
      else
        node->SetState(TLinkState::Unverified, node->ReasonCode(), node->Reason());
      return false;
    }
    if (!IsFileUrl(target)) {  // the kinds that are leaves, by scheme
      const std::string scheme = UrlScheme(target);
      // The sitemaps a sitemap index lists are read wherever they are.
      if (IsWebScheme(scheme) && served_ && sitemaps_.count(node)) {
        node->SetKind(TLinkKind::Page);
        return true;
      }
      if (IsWebScheme(scheme))
        return served_ && scope_->Takes(target) ? classifyServed(view, node)
                                                : leaf(node, TLinkKind::Web);
      if (IsMailScheme(scheme)) return leaf(node, TLinkKind::Mail);
      if (IsNewsScheme(scheme)) return leaf(node, TLinkKind::News);
      return leaf(node, TLinkKind::Other);
    }

    // A page served over HTTP never leads to a file on this machine.
    if (served_) {
      node->SetKind(TLinkKind::Other);
      return settle(node, TLinkState::Unverified, TReasonCode::ServedFileLink);
    }
    const bool anchorOnly = !node->Text().empty() && node->Text()[0] == '#';
    node->SetKind(anchorOnly ? TLinkKind::Anchor : TLinkKind::Page);
    TFileTable& table = view.Files();
    const std::uint32_t file = indexedFileOf(table, pathIdOf(table, node));
    if (file == TFileTable::kNoFile)
      return settle(node, TLinkState::Broken, TReasonCode::OtherHost);
    // Why not: missing, behind a symbolic link loop, or in a folder that may
    // not be read (which is no missing page).
    if (const TFileFacts& facts = table.Facts(file); !facts.Exists())
      return settle(node, TLinkState::Broken, ReasonOfFileError(facts.error));
    // A page of the site is scanned; its fragment is checked once its ids are in.
    if (!anchorOnly && isInsideSite(table, file) && (isHtml(table, file) || isSheet(node)))
      return true;
    settle(node, TLinkState::Found, TReasonCode::None);
    checkFragment(table, node, file);
    return false;
  }

  void SettleReadElsewhere(TWebView& view, TTreeNode* node, const TTreeNode* reader) override {
    std::uint32_t file = localFileId(view, node);
    const TPageFacts* facts = knownPage(file);
    if (!facts) {
      // Another name of the file the reader read (a symlink beside it).
      file = localFileId(view, reader);
      facts = knownPage(file);
    }
    if (!facts || !facts->read) {
      node->SetStateAs(*reader);
      return;
    }
    settle(node, TLinkState::Found, TReasonCode::None);
    checkFragment(view.Files(), node, file);
  }

  const TRobotsTxt* Robots() const override { return robots_ ? &*robots_ : nullptr; }

  void ReadAsSitemap(const TTreeNode* node) override { sitemaps_.insert(node); }

  bool IsRemoteCheckLink(const TTreeNode* node) const override {
    return node->Kind() == TLinkKind::Web && !node->Target().empty();
  }

  void ForgetFile(std::uint32_t file) override {
    if (file < notes_.size()) notes_[file] = TFileNote{};
    if (file < pages_.size()) pages_[file].reset();
  }

  bool FragmentsJudgedThroughStubs() const override {
    for (const auto& page : pages_)
      if (page && page->stubLooked && page->stubRefresh) return true;
    return false;
  }

  bool RedirectStubsLeadTo(const TWebView& view, std::uint32_t file) const override {
    if (file >= view.Files().Count()) return false;
    const std::string& path = view.Files().Path(file);
    for (std::size_t page = 0; page < pages_.size(); ++page)
      if (page != file && pages_[page] && pages_[page]->stubLooked &&
          pages_[page]->stubTarget == path)
        return true;
    return false;
  }

  std::string RemoteAddress(const TTreeNode* node) const override { return node->Target(); }

  std::string UserAgent() const override { return WebUserAgent(); }

  // What a browser's reader meets decides: the status, not the link's name. A
  // failure that kept the answer away proves nothing about the page.
  TLinkState RemoteCheckState(const TCheckOutcome& outcome,
                              const TTreeNode* /*node*/) const override {
    if (const std::optional<TLinkState> state = StateByStatus(outcome)) return *state;
    if (outcome.failure != TCheckFailure::None) return TLinkState::Unverified;
    if (outcome.Result() == rrRefused || outcome.notFoundText) return TLinkState::Unverified;
    return outcome.status >= 400 ? TLinkState::Broken : TLinkState::Found;
  }

  std::string IndexTarget(TWebView& view, TTreeNode* node,
                          const std::string& outputDir) const override {
    if (served_ && node->Parent() == nullptr && node->Target().empty()) return rootFile_;
    if (node->Parent() == nullptr || IsFileUrl(node->Target())) {
      const std::string file = LocalFileOf(view, node);
      if (file.empty()) return {};
      const std::optional<std::string> fragment = UrlFragment(node->Target());
      std::string href = RelativeUrlBetween(hostPathOf(outputDir), file);
      if (fragment) href += "#" + fragmentOf(node->Target());
      return href;
    }
    const std::string scheme = UrlScheme(node->Target());
    // No script runs from the index: only links a browser fetches or hands on.
    if (IsWebScheme(scheme) || IsMailScheme(scheme) || IsNewsScheme(scheme) || scheme == "ftp")
      return node->Target();
    return {};
  }

  bool PagesByPlace() const override { return true; }

  std::string RemappedFrom(const TTreeNode* node) const override {
    const auto found = remappedFrom_.find(node);
    return found == remappedFrom_.end() ? std::string() : found->second;
  }

  std::string ShownLink(const TTreeNode* node) const override { return node->Text(); }

  std::optional<std::string> ResolvedAddress(const TTreeNode* node) const override {
    if (node->Target().empty()) return std::nullopt;
    return node->Target();
  }

  std::string ShownTarget(const TWebView& view, const TTreeNode* node) const override {
    if (node->Parent() == nullptr || IsFileUrl(node->Target())) {
      std::string storage;
      const std::string& file = localFile(view, node, storage);
      return file.empty() ? node->Target() : file;
    }
    return node->Target();
  }

 private:
  // ---- a root page served over HTTP ----
  void startServed(TWebView& view, const std::string& rootPage) {
    scope_ = std::make_shared<const TCrawlScope>(rootPage, options_.scope);
    rootFile_ = scope_->Root().empty() ? rootPage : scope_->Root();
    siteRoot_.clear();
    siteRootUrl_.clear();
    Forget();
    view.Files().SetDiskHoldsStill(options_.diskHoldsStill);
    robots_.reset();
    if (!options_.ignoreRobots) robots_ = readRobots(view);
  }

  // The root host's robots.txt, as RFC 9309 reads its answer: none (4xx)
  // allows every page, one that cannot be read (5xx, no answer) none.
  std::optional<TRobotsTxt> readRobots(TWebView& view) const {
    const std::shared_ptr<TPageFetcher> fetcher = view.PageFetcher();
    if (!fetcher || scope_->Origin().empty()) return std::nullopt;
    TFetchRequest request;
    request.address = scope_->Origin() + "/robots.txt";
    const std::unique_ptr<TFetchedPage> answer = fetcher->Open(request);
    const TCheckOutcome& outcome = answer->Facts().outcome;
    if (outcome.failure != TCheckFailure::None || outcome.status >= 500) {
      ShowErrorMessageBox("Warning", request.address + " could not be read (" + outcome.Reason() +
                                         "): no page is followed beyond the roots, as robots.txt "
                                         "asks then (--ignore-robots reads them all)");
      return TRobotsTxt::DisallowAll();
    }
    if (outcome.status < 200 || outcome.status >= 300) return TRobotsTxt();
    std::string text;
    char block[16 * 1024];
    while (text.size() < kRobotsBytes)
      if (const std::size_t n = answer->Read(block, sizeof block))
        text.append(block, n);
      else
        break;
    if (text.size() > kRobotsBytes) text.resize(kRobotsBytes);
    return TRobotsTxt::Parse(text, kRobotsProduct);
  }

  // A link to a page of the served site: fetched and scanned, unless
  // robots.txt keeps crawlers from it. An anchor of a page read is judged by
  // that page's ids.
  bool classifyServed(TWebView& view, TTreeNode* node) {
    const bool anchorOnly = !node->Text().empty() && node->Text()[0] == '#';
    node->SetKind(anchorOnly ? TLinkKind::Anchor : TLinkKind::Page);
    TFileTable& table = view.Files();
    const std::uint32_t file = pathIdOf(table, node);
    if (anchorOnly && knownPage(file) && knownPage(file)->read) {
      settle(node, TLinkState::Found, TReasonCode::None);
      if (options_.checkFragments && hasFragment(node->Target()))
        judgeFragment(table, node, file, pageFacts(file));
      return false;
    }
    const std::string path = scope_->PathOnOrigin(node->Target());
    if (robots_ && !path.empty() && !robots_->Allows(path))
      return settle(node, TLinkState::Unverified, TReasonCode::RobotsDisallowed);
    return true;
  }

  // What a page's links resolve against before its <base>: a served page's
  // final address (where its redirects ended), a file's file: URL.
  static std::string baseOf(const TPageLinks& page) {
    if (!page.served) return FileUrlOfPath(page.file);
    return page.served->finalAddress.empty() ? page.file : page.served->finalAddress;
  }

  // ---- sitemaps ----
  static void extractSitemap(TStream& page, TPageLinks& out) {
    std::string bytes;
    try {
      char block[64 * 1024];
      while (bytes.size() <= kMaxSitemapBytes)
        if (const std::size_t n = page.Read(block, sizeof block))
          bytes.append(block, n);
        else
          break;
    } catch (const EStreamError& e) {
      out.readError = e.what();
    }
    TSitemap sitemap = ReadSitemap(bytes);
    out.sitemapIndex = sitemap.index;
    for (TSitemapEntry& entry : sitemap.entries) {
      const bool tooLong = entry.location.size() > TWebTokenizer::kMaxValueLength;
      out.links.push_back({tooLong ? kTooLong : std::move(entry.location), entry.line, entry.column,
                           false, tooLong});
    }
    if (out.readError.empty()) out.readError = std::move(sitemap.error);
  }

  // A sitemap's entries are its links, resolved against its address; those
  // of a sitemap index are read as sitemaps in turn.
  std::string addSitemapLinks(TWebView& view, TTreeNode* node, TPageLinks& page) {
    TFileTable& table = view.Files();
    std::vector<TTreeNode*> held;
    held.reserve(page.links.size());
    for (TPageLink& link : page.links)
      if (TTreeNode* child = addLink(view, node, link)) {
        if (page.sitemapIndex) sitemaps_.insert(child);
        held.push_back(child);
      }
    resolveHeld(table, held, baseOf(page));
    return page.readError;
  }

  // A node read as a style sheet: named so by its link (<link rel=stylesheet>,
  // @import), or the root when it is a .css file. Its url() and @import links
  // are its children, resolved against its own URL; it has no ids.
  bool isSheet(const TTreeNode* node) const {
    // A further root page (a top-level node with a target) goes by its own name.
    if (node->Parent() == nullptr)
      return EndsWithIgnoringCase(node->Target().empty() ? rootFile_ : node->Target(), ".css");
    return sheets_.count(node) != 0;
  }

  // Every new child says whether it is a sheet: a node of a deleted subtree
  // may come back at the same address.
  // A child for a link read from node's page; null when the link is too long
  // to resolve (it keeps that reason).
  TTreeNode* addLink(TWebView& view, TTreeNode* node, TPageLink& link) {
    TTreeNode* child = view.Items().AddChild(node, std::move(link.text));
    child->SetSourceLine(link.line);
    child->SetSourceColumn(link.column);
    markSheet(child, link.styleSheet);
    if (!sitemaps_.empty()) sitemaps_.erase(child);
    if (!link.tooLong) return child;
    child->SetReason(TReasonCode::LinkTooLong);
    return nullptr;
  }

  void markSheet(const TTreeNode* child, bool sheet) {
    if (sheet)
      sheets_.insert(child);
    else if (!sheets_.empty())
      sheets_.erase(child);
  }

  static void extractSheet(TStream& page, TPageLinks& out) {
    std::string text;
    try {
      char block[16 * 1024];
      while (const std::size_t n = page.Read(block, sizeof block)) text.append(block, n);
    } catch (const EStreamError& e) {
      out.readError = e.what();  // the links before the failure still count
    }
    std::string_view sheet = text;
    if (sheet.starts_with("\xEF\xBB\xBF")) sheet.remove_prefix(3);
    TCssTokenizer css;
    css.OnUrl = [&out](const TCssUrl& url) {
      const std::string_view ref = TrimAsciiSpace(url.value);
      // As long a value in a page: a large inline font costs no large node.
      const bool tooLong = ref.size() > TWebTokenizer::kMaxValueLength;
      out.links.push_back(
          {tooLong ? kTooLong : std::string(ref), url.line, url.column, url.import, tooLong});
    };
    try {
      css.Read(sheet);
    } catch (...) {
      out.failure = std::current_exception();
    }
  }

  std::string addSheetLinks(TWebView& view, TTreeNode* node, TPageLinks& page) {
    const std::string& file = page.file;
    TFileTable& table = view.Files();
    TPageFacts& facts = pageFacts(table.IdOf(file));
    facts.ids.clear();
    facts.read = true;
    std::vector<TTreeNode*> held;
    held.reserve(page.links.size());
    for (TPageLink& link : page.links)
      if (TTreeNode* child = addLink(view, node, link)) held.push_back(child);
    resolveHeld(table, held, baseOf(page));
    return page.readError;
  }

  // Ids and web links are looked up by views into the page's text (TTextHash).
  struct TPageFacts {
    bool read = false;  // scanned to its end, or its ids read for a fragment
    std::unordered_set<std::string, TTextHash, std::equal_to<>> ids;
    // Whether the page is a redirect stub, looked at once a fragment misses
    // it; the file its refresh leads to, "" when it is none.
    bool stubLooked = false;
    bool stubRefresh = false;  // it refreshes to a local file, there or not
    std::string stubTarget;
  };

  // The links of a page, each as its node holds it, against the page's base.
  void resolveHeld(TFileTable& table, const std::vector<TTreeNode*>& held,
                   const std::string& baseText) {
    if (held.empty()) return;
    const TBaseUrl base(baseText);  // parsed once a page, not once a link
    for (TTreeNode* child : held)
      if (std::optional<std::string> url = resolve(base, baseText, child->Text()))
        setTarget(table, child, std::move(*url));
      else
        child->SetFileId(TFileTable::kNoFile);
  }

  // A resolved link's target, remapped when it begins with one of the
  // remaps' prefixes. Every new child says whether it was: a node of a
  // deleted subtree may come back at the same address. The node learns the
  // id of the path it names here, once: later questions read by the id.
  void setTarget(TFileTable& table, TTreeNode* child, std::string url) {
    if (!remappedFrom_.empty()) remappedFrom_.erase(child);
    for (const auto& [from, to] : options_.remaps) {
      if (!url.starts_with(from)) continue;
      std::string moved = to + url.substr(from.size());
      remappedFrom_[child] = std::move(url);
      url = std::move(moved);
      break;
    }
    child->SetFileId(sitemaps_.count(child) && IsServedName(url) ? table.IdOf(Unfragmented(url))
                                                                 : pathIdOfUrl(table, url));
    child->SetTarget(std::move(url));
  }

  // The id of the local path a file: URL names (kNoFile for none). The path
  // follows from the part before the query and fragment, which many links share.
  std::uint32_t pathIdOfUrl(TFileTable& table, const std::string& url) const {
    // A page of a served site is known by its address: the query names
    // another page, the fragment does not.
    if (served_ && IsServedName(url) && scope_->Takes(url)) return table.IdOf(Unfragmented(url));
    if (!IsFileUrl(url)) return TFileTable::kNoFile;
    std::string_view key = std::string_view(url).substr(0, url.find('#'));
    key = key.substr(0, key.find('?'));
    if (const std::uint32_t known = urls_.Find(key); known != TNameIndex::kAbsent)
      return urlPaths_[known];
    const std::optional<std::string> path = LocalPathOfFileUrl(url);
    const std::uint32_t id = path ? table.IdOf(*path) : TFileTable::kNoFile;
    urls_.Add(key);
    urlPaths_.push_back(id);
    return id;
  }

  std::optional<std::string> resolve(const TBaseUrl& base, const std::string& baseText,
                                     std::string_view ref) {
    // A root-relative path names a file of the site root, not of the disk's
    // root. Resolved against the bare root first, where the URL standard
    // clamps "..", "%2e%2e" and their backslashed forms, it never climbs above
    // the site root it is then moved under.
    if (isRootRelative(ref) && IsFileUrl(baseText)) {
      static const TBaseUrl kBareRoot("file:///");
      constexpr std::string_view kBareRootText = "file:///";
      std::optional<std::string> url = kBareRoot.Resolve(ref);
      if (!url || !url->starts_with(kBareRootText)) return std::nullopt;
      return siteRootUrl_ + url->substr(kBareRootText.size());
    }
    // Most pages link to the same few web addresses, which read the same
    // against any file: base: each is parsed once a run.
    if ((ref.starts_with("http://") || ref.starts_with("https://")) && IsFileUrl(baseText)) {
      if (const auto known = webTargets_.find(ref); known != webTargets_.end())
        return known->second;
      return webTargets_.emplace(ref, base.Resolve(ref)).first->second;
    }
    return base.Resolve(ref);
  }

  // The id of the local path the node's file: URL names (kNoFile for none),
  // before a directory is taken for its index page.
  std::uint32_t pathIdOf(TFileTable& table, const TTreeNode* node) const {
    if (node->FileId() != TFileTable::kUnknown) return node->FileId();
    // A further root page: a top-level node given its URL by the front end;
    // a sitemap named by the user is read wherever it is.
    if (sitemaps_.count(node)) {
      if (IsServedName(node->Target())) return table.IdOf(Unfragmented(node->Target()));
      const std::optional<std::string> path = LocalPathOfFileUrl(node->Target());
      return path ? table.IdOf(*path) : TFileTable::kNoFile;
    }
    return pathIdOfUrl(table, node->Target());
  }

  // The local file of a node as an id, as localFile gives its name.
  std::uint32_t localFileId(const TWebView& view, const TTreeNode* node) const {
    TFileTable& table = view.Files();
    if (node->Parent() == nullptr && node->Target().empty()) return table.IdOf(rootFile_);
    if (served_) return pathIdOf(table, node);
    if (options_.diskHoldsStill || node->Parent() == factsFor_)
      return indexedFileOf(table, pathIdOf(table, node));
    const std::optional<std::string> file = fileOfTarget(node->Target());
    return file ? table.IdOf(*file) : TFileTable::kNoFile;
  }

  // The local file of a node, as LocalFileOf, without a copy when it is kept;
  // "" when the node names none.
  const std::string& localFile(const TWebView& view, const TTreeNode* node,
                               std::string& storage) const {
    // The root page; a further root page is a top-level node with a file: URL.
    if (node->Parent() == nullptr && node->Target().empty()) return rootFile_;
    if (served_) {
      TFileTable& table = view.Files();
      return table.Path(pathIdOf(table, node));
    }
    if (options_.diskHoldsStill || node->Parent() == factsFor_) {
      TFileTable& table = view.Files();
      return table.Path(indexedFileOf(table, pathIdOf(table, node)));
    }
    storage = fileOfTarget(node->Target()).value_or(std::string());
    return storage;
  }

  // What the rules learnt of a file, by its id.
  struct TFileNote {
    std::uint32_t indexed = TFileTable::kNoFile;  // the file a link to it opens
    std::uint32_t indexedEpoch = 0;               // the table's epoch + 1 it holds for
    std::int8_t html = -1;                        // an HTML page: -1 not asked yet
    std::int8_t inside = -1;                      // inside the site root
  };

  TFileNote& noteOf(std::uint32_t id) const {
    if (id >= notes_.size()) notes_.resize(id + 1);
    return notes_[id];
  }

  // The file a link to the path opens, as an id, while the table's answers
  // hold: a directory means its index page.
  std::uint32_t indexedFileOf(TFileTable& table, std::uint32_t path) const {
    if (path == TFileTable::kNoFile || served_) return path;
    if (const TFileNote& note = noteOf(path); note.indexedEpoch == table.Epoch() + 1)
      return note.indexed;
    std::uint32_t file = path;
    if (table.Facts(path).directory) {
      const std::string& name = table.Path(path);
      const std::string dir = name.back() == '/' ? name : name + '/';
      const std::uint32_t html = table.IdOf(dir + "index.html");
      const std::uint32_t htm = table.IdOf(dir + "index.htm");
      file = html;
      if (!table.Facts(html).Exists()) {
        const TFileFacts& htmFacts = table.Facts(htm);
        if (htmFacts.Exists() || (isLoop(htmFacts) && !isLoop(table.Facts(html)))) file = htm;
      }
    }
    TFileNote& note = noteOf(path);
    note.indexed = file;
    note.indexedEpoch = table.Epoch() + 1;
    return file;
  }

  // The file a file: URL names, looked at now; nullopt when it names none.
  static std::optional<std::string> fileOfTarget(const std::string& target) {
    std::optional<std::string> file = LocalPathOfFileUrl(target);
    if (file) *file = withIndexPage(*file);
    return file;
  }

  // A directory means its index.html, else its index.htm; one that a symbolic
  // link loop keeps from being read is still the one meant, and told as such.
  static std::string withIndexPage(const std::string& path) {
    if (!TFileTable::StatNow(path).directory) return path;
    const std::string dir = path.back() == '/' ? path : path + '/';
    const TFileFacts html = TFileTable::StatNow(dir + "index.html");
    if (html.Exists()) return dir + "index.html";
    const TFileFacts htm = TFileTable::StatNow(dir + "index.htm");
    return htm.Exists() || (isLoop(htm) && !isLoop(html)) ? dir + "index.htm" : dir + "index.html";
  }

  bool isInsideSite(const std::string& file) const {
    return file.compare(0, siteRoot_.size(), siteRoot_) == 0;
  }

  bool isInsideSite(const TFileTable& table, std::uint32_t file) const {
    TFileNote& note = noteOf(file);
    if (note.inside < 0) note.inside = isInsideSite(table.Path(file)) ? 1 : 0;
    return note.inside != 0;
  }

  // Asked once a run: a page that changes from HTML to not while the tree is
  // made is rare, and its first answer stands.
  bool isHtml(const TFileTable& table, std::uint32_t file) {
    TFileNote& note = noteOf(file);
    if (note.html < 0 && served_) note.html = 0;  // HTML by its Content-Type, once read
    if (note.html < 0) {
      const std::string& name = table.Path(file);
      note.html = hasPageExtension(name) || LooksLikeHtml(firstBytes(name)) ? 1 : 0;
    }
    return note.html != 0;
  }

  // The facts of a page by its file's id, made on first use.
  TPageFacts& pageFacts(std::uint32_t file) {
    if (file >= pages_.size()) pages_.resize(file + 1);
    if (!pages_[file]) pages_[file] = std::make_unique<TPageFacts>();
    return *pages_[file];
  }

  const TPageFacts* knownPage(std::uint32_t file) const {
    return file < pages_.size() ? pages_[file].get() : nullptr;
  }

  static bool leaf(TTreeNode* node, TLinkKind kind) {
    node->SetKind(kind);
    return false;
  }

  static bool settle(TTreeNode* node, TLinkState state, TReasonCode reason) {
    node->SetState(state, reason);
    return false;
  }

  static std::string fragmentOf(const std::string& url) {
    const std::size_t hash = url.find('#');
    return hash == std::string::npos ? std::string() : url.substr(hash + 1);
  }

  static bool hasFragment(const std::string& url) { return url.find('#') != std::string::npos; }

  // The part a browser scrolls to: the element whose id (or the a whose name)
  // is the fragment as written, else as percent-decoded; an empty fragment
  // and "top" in any case are the top of the page.
  bool fragmentExists(const TTreeNode* node, const TPageFacts& facts) const {
    const std::string& url = node->Target();
    const std::size_t hash = url.find('#');
    if (hash == std::string::npos) return true;
    const std::string_view written = std::string_view(url).substr(hash + 1);
    if (written.empty() || facts.ids.find(written) != facts.ids.end()) return true;
    // Without a "%", the fragment decodes to itself.
    if (written.find('%') == std::string_view::npos) return SameIgnoringCase(written, "top");
    const std::optional<std::string> decoded = UrlFragment(url);
    return facts.ids.count(*decoded) != 0 || SameIgnoringCase(*decoded, "top");
  }

  // Once a scanned page's ids are in: the page's own link may name one it lacks.
  void checkOwnFragment(TFileTable& table, TTreeNode* node, std::uint32_t file) {
    if (!options_.checkFragments || node->Parent() == nullptr) return;
    judgeFragment(table, node, file, pageFacts(file));
  }

  // A leaf's fragment, against the ids of its page: gathered by the page's own
  // scan, or read once here for a page that is not scanned.
  void checkFragment(TFileTable& table, TTreeNode* node, std::uint32_t file) {
    if (!options_.checkFragments || !hasFragment(node->Target())) return;
    // The fragment of a PDF or an image names no id: nothing here can judge it.
    if (!isHtml(table, file)) return;
    judgeFragment(table, node, file, idsOf(table, file));
  }

  TPageFacts& idsOf(const TFileTable& table, std::uint32_t file) {
    TPageFacts& facts = pageFacts(file);
    if (!facts.read) readIds(table.Path(file), facts);
    return facts;
  }

  enum class TAnchorMatch { None, Id, LineRange };

  TAnchorMatch anchorIn(const TTreeNode* node, const TPageFacts& facts) const {
    if (fragmentExists(node, facts)) return TAnchorMatch::Id;
    if (!options_.lineRanges) return TAnchorMatch::None;
    const std::string& url = node->Target();
    const auto ends = lineRangeEnds(std::string_view(url).substr(url.find('#') + 1));
    return ends && facts.ids.contains(ends->first) && facts.ids.contains(ends->second)
               ? TAnchorMatch::LineRange
               : TAnchorMatch::None;
  }

  // A fragment the page's ids lack may still be met by a reader: as a range
  // of numbered lines, or on the page a redirect stub sends the browser on to.
  void judgeFragment(TFileTable& table, TTreeNode* node, std::uint32_t file, TPageFacts& facts) {
    TPageFacts* at = &facts;
    std::uint32_t page = file;
    for (int stubs = 0;; ++stubs) {
      const TAnchorMatch match = anchorIn(node, *at);
      if (match == TAnchorMatch::LineRange && node->ReasonCode() == TReasonCode::None &&
          node->Reason() == nullptr)  // said only where no other reason (a warning) is kept
        node->SetState(TLinkState::Found, TReasonCode::None, kLineRange);
      if (match != TAnchorMatch::None) return;
      if (stubs == kMaxRedirectStubs) break;
      const std::string target = stubTargetOf(table, table.Path(page), *at);
      if (target.empty()) {
        if (stubs == 0) {
          settle(node, TLinkState::Broken, TReasonCode::MissingAnchor);
          return;
        }
        break;
      }
      page = table.IdOf(target);
      at = &idsOf(table, page);
    }
    node->SetState(TLinkState::Broken, TReasonCode::MissingAnchor);
    node->SetReasonText(TReasonCode::MissingAnchor, "missing anchor (via redirect page " +
                                                        shownPageName(table.Path(file)) + ")");
  }

  // The file a redirect stub's refresh leads to, "" when the page is no stub:
  // an immediate refresh must be whole within the first kRedirectStubBytes (the
  // tokenizer drops a tag the end of the bytes cuts) and lead to a page on disk.
  const std::string& stubTargetOf(TFileTable& table, const std::string& file, TPageFacts& facts) {
    if (facts.stubLooked || served_) return facts.stubTarget;
    facts.stubLooked = true;
    facts.stubRefresh = false;
    facts.stubTarget.clear();
    const std::string bytes = firstBytes(file, kRedirectStubBytes);
    TRefreshDelays delays;
    TWebTokenizer tokenizer(delays);
    TStringStream head(bytes);
    tokenizer.Read(head);
    // The first refresh decides, by the same reading of its URL as its link's.
    std::optional<std::string> url;
    TLinkExtractor extractor;
    extractor.OnLink = [&](const TLinkExtractor::TLink& link) {
      if (url || link.element != "meta") return;
      url = std::string();
      if (link.tooLong || !delays.Immediate(link.line, link.column)) return;
      const std::string pageUrl = FileUrlOfPath(file);
      url = resolve(TBaseUrl(pageUrl), pageUrl, TrimAsciiSpace(link.value)).value_or("");
    };
    TStringStream again(bytes);
    extractor.Read(again);
    if (!url || !IsFileUrl(*url)) return facts.stubTarget;
    facts.stubRefresh = true;
    const std::optional<std::string> target = fileOfTarget(*url);
    if (target && TFileTable::StatNow(*target).Exists() && isHtml(table, table.IdOf(*target)))
      facts.stubTarget = *target;
    return facts.stubTarget;
  }

  // A page as a reason names it: from the site root when inside it.
  std::string shownPageName(const std::string& file) const {
    return isInsideSite(file) ? file.substr(siteRoot_.size()) : file;
  }

  void readIds(const std::string& file, TPageFacts& facts) {
    facts.read = true;
    if (served_) return;  // a served page's ids come with its read, never from a file
    try {
      TFileStream stream(file);
      TLinkExtractor extractor;
      extractor.OnAnchor = [&facts](std::string_view id) { facts.ids.emplace(id); };
      extractor.Read(stream);
    } catch (const EFOpenError&) {
      // Found a moment ago and gone now: its fragments are missing too.
    }
  }

  TWebRulesOptions options_;
  // A root page served over HTTP: its scope and its host's robots.txt (none
  // asked: every page followed).
  bool served_ = false;
  std::shared_ptr<const TCrawlScope> scope_ = std::make_shared<const TCrawlScope>();
  std::optional<TRobotsTxt> robots_;
  std::string rootFile_;
  std::string siteRoot_;     // ends in "/"
  std::string siteRootUrl_;  // ends in "/", for the links that begin with "/"
  std::vector<std::unique_ptr<TPageFacts>> pages_;  // by file id
  mutable std::vector<TFileNote> notes_;            // by file id
  // File: URLs (before the query and fragment) and the ids of their paths.
  mutable TNameIndex urls_;
  mutable std::vector<std::uint32_t> urlPaths_;  // by the URL's index
  std::unordered_map<std::string, std::optional<std::string>, TTextHash, std::equal_to<>>
      webTargets_;  // web links as written, and as resolved
  std::unordered_set<const TTreeNode*> sheets_;
  std::unordered_set<const TTreeNode*> sitemaps_;  // read as sitemaps
  // Remapped links, with the address each resolved to first.
  std::unordered_map<const TTreeNode*, std::string> remappedFrom_;
  // The page whose links are being classified: while the disk does not hold
  // still, what it said holds for that page's links only.
  mutable const TTreeNode* factsFor_ = nullptr;
};

}  // namespace

std::string WebUserAgent() {
#ifdef SITELARK_VERSION
  return "sitelark/" SITELARK_VERSION " (+link checker)";
#else
  return "sitelark (+link checker)";
#endif
}

std::unique_ptr<TLinkRules> MakeWebLinkRules(TWebRulesOptions options) {
  return std::make_unique<TWebLinkRules>(std::move(options));
}
