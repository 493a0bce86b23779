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
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "AsciiText.h"
#include "CheckOutcome.h"
#include "CssTokenizer.h"
#include "Exceptions.h"
#include "HtmlTool.h"
#include "LinkExtractor.h"
#include "Streams.h"
#include "TextHash.h"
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

struct TFileFacts {
  bool exists = false;
  bool directory = false;
  bool loop = false;  // a symbolic link loop on the way
  int error = 0;      // why it was not found (errno)
};

TFileFacts statOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {false, false, errno == ELOOP, errno};
  return {true, S_ISDIR(st.st_mode), false, 0};
}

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

  void Start(TWebView& /*view*/, const std::string& rootPage) override {
    rootFile_ = hostPathOf(FullPath(rootPage));
    const std::string rootDir = options_.siteRoot.empty() ? std::string(DirPart(rootFile_))
                                                          : hostPathOf(FullPath(options_.siteRoot));
    siteRoot_ = rootDir.empty() || rootDir.back() == '/' ? rootDir : rootDir + '/';
    siteRootUrl_ = FileUrlOfPath(siteRoot_);
    pages_.clear();
    htmlFiles_.clear();
    files_.clear();
    targetFiles_.clear();
    lastTarget_ = nullptr;
    factsFor_ = nullptr;
    webTargets_.clear();
    sheets_.clear();
    remappedFrom_.clear();
  }

  void Forget() override {
    decltype(pages_)().swap(pages_);
    decltype(htmlFiles_)().swap(htmlFiles_);
    decltype(files_)().swap(files_);
    decltype(targetFiles_)().swap(targetFiles_);
    lastTarget_ = nullptr;
    factsFor_ = nullptr;
    decltype(webTargets_)().swap(webTargets_);
    decltype(sheets_)().swap(sheets_);
    decltype(remappedFrom_)().swap(remappedFrom_);
  }

  std::string LocalFileOf(const TWebView& /*view*/, const TTreeNode* node) const override {
    std::string storage;
    return localFile(node, storage);
  }

  void PrepareRead(const TTreeNode* node, TPageRequest& request) const override {
    request.sheet = isSheet(node);
  }

  void ExtractLinks(const TPageRequest& request, TStream& page, TPageLinks& out) const override {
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
    if (page.sheet) return addSheetLinks(view, node, page);
    const std::string& file = page.file;
    std::string baseText = FileUrlOfPath(file);
    TPageFacts& facts = pages_[file];
    facts.ids.clear();
    facts.read = true;
    facts.stubLooked = false;
    for (std::string& id : page.ids) facts.ids.emplace(std::move(id));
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
    resolveHeld(held, baseText);
    if (page.failure) return {};  // told by the caller, the fragment left alone
    if (!page.readError.empty()) return page.readError;
    checkOwnFragment(node, file);
    return {};
  }

  bool Classify(TWebView& /*view*/, TTreeNode* node) override {
    if (node->Parent() == nullptr) {  // the root page, named by the user
      node->SetKind(TLinkKind::Page);
      return true;
    }
    if (!options_.diskHoldsStill &&
        (node->Parent() != factsFor_ || node->Parent()->GetFirstChild() == node)) {
      // Another page's links, or this page's again: what the disk said may be old.
      files_.clear();
      targetFiles_.clear();
      lastTarget_ = nullptr;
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
      if (IsWebScheme(scheme)) return leaf(node, TLinkKind::Web);
      if (IsMailScheme(scheme)) return leaf(node, TLinkKind::Mail);
      if (IsNewsScheme(scheme)) return leaf(node, TLinkKind::News);
      return leaf(node, TLinkKind::Other);
    }

    const bool anchorOnly = !node->Text().empty() && node->Text()[0] == '#';
    node->SetKind(anchorOnly ? TLinkKind::Anchor : TLinkKind::Page);
    const std::optional<std::string>& named = keptFileOf(node->Target());
    if (!named) return settle(node, TLinkState::Broken, TReasonCode::OtherHost);
    const std::string& file = *named;
    // Why not: missing, behind a symbolic link loop, or in a folder that may
    // not be read (which is no missing page).
    if (const TFileFacts facts = factsOf(file, true); !facts.exists)
      return settle(node, TLinkState::Broken, ReasonOfFileError(facts.error));
    // A page of the site is scanned; its fragment is checked once its ids are in.
    if (!anchorOnly && isInsideSite(file) && (isHtml(file) || isSheet(node))) return true;
    settle(node, TLinkState::Found, TReasonCode::None);
    checkFragment(node, file);
    return false;
  }

  void SettleReadElsewhere(TWebView& /*view*/, TTreeNode* node, const TTreeNode* reader) override {
    std::string storage;
    auto facts = pages_.find(localFile(node, storage));
    if (facts == pages_.end()) {
      // Another name of the file the reader read (a symlink beside it).
      std::string readerStorage;
      facts = pages_.find(localFile(reader, readerStorage));
    }
    if (facts == pages_.end() || !facts->second.read) {
      node->SetStateAs(*reader);
      return;
    }
    settle(node, TLinkState::Found, TReasonCode::None);
    checkFragment(node, facts->first);
  }

  bool IsRemoteCheckLink(const TTreeNode* node) const override {
    return node->Kind() == TLinkKind::Web && !node->Target().empty();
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

  std::string ShownTarget(const TWebView& /*view*/, const TTreeNode* node) const override {
    if (node->Parent() == nullptr || IsFileUrl(node->Target())) {
      std::string storage;
      const std::string& file = localFile(node, storage);
      return file.empty() ? node->Target() : file;
    }
    return node->Target();
  }

 private:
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
    TPageFacts& facts = pages_[file];
    facts.ids.clear();
    facts.read = true;
    const std::string baseText = FileUrlOfPath(file);
    const TBaseUrl base(baseText);
    for (TPageLink& link : page.links) {
      TTreeNode* child = addLink(view, node, link);
      if (!child) continue;
      if (std::optional<std::string> resolved = resolve(base, baseText, child->Text()))
        setTarget(child, std::move(*resolved));
    }
    return page.readError;
  }

  // Ids and web links are looked up by views into the page's text (TTextHash).
  struct TPageFacts {
    bool read = false;  // scanned to its end, or its ids read for a fragment
    std::unordered_set<std::string, TTextHash, std::equal_to<>> ids;
    // Whether the page is a redirect stub, looked at once a fragment misses
    // it; the file its refresh leads to, "" when it is none.
    bool stubLooked = false;
    std::string stubTarget;
  };

  // The links of a page, each as its node holds it, against the page's base.
  void resolveHeld(const std::vector<TTreeNode*>& held, const std::string& baseText) {
    const TBaseUrl base(baseText);  // parsed once a page, not once a link
    for (TTreeNode* child : held)
      if (std::optional<std::string> url = resolve(base, baseText, child->Text()))
        setTarget(child, std::move(*url));
  }

  // A resolved link's target, remapped when it begins with one of the
  // remaps' prefixes. Every new child says whether it was: a node of a
  // deleted subtree may come back at the same address.
  void setTarget(TTreeNode* child, std::string url) {
    if (!remappedFrom_.empty()) remappedFrom_.erase(child);
    for (const auto& [from, to] : options_.remaps) {
      if (!url.starts_with(from)) continue;
      std::string moved = to + url.substr(from.size());
      remappedFrom_[child] = std::move(url);
      url = std::move(moved);
      break;
    }
    child->SetTarget(std::move(url));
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

  // A page links to the same few files many times over: while the links of
  // one page are classified (factsFor_), each path is looked at once.
  TFileFacts factsOf(const std::string& path, bool cached) const {
    if (!cached) return statOf(path);
    const auto [known, fresh] = files_.try_emplace(path);
    if (fresh) known->second = statOf(path);
    return known->second;
  }

  // The local file of a node, as LocalFileOf, without a copy when it is kept;
  // "" when the node names none.
  const std::string& localFile(const TTreeNode* node, std::string& storage) const {
    // The root page; a further root page is a top-level node with a file: URL.
    if (node->Parent() == nullptr && node->Target().empty()) return rootFile_;
    if (options_.diskHoldsStill || node->Parent() == factsFor_) {
      const std::optional<std::string>& file = keptFileOf(node->Target());
      return file ? *file : storage;
    }
    storage = fileOfTarget(node->Target(), false).value_or(std::string());
    return storage;
  }

  // The file a file: URL names; nullopt when it names none. Many links name
  // the same target, and the view asks for one node's file several times
  // over: each target is turned into a file once while the disk's answers hold.
  const std::optional<std::string>& keptFileOf(const std::string& target) const {
    // The file follows from the part before the query and fragment, which
    // many links share; and the view asks for one node's file several times in a row.
    std::string_view key = std::string_view(target).substr(0, target.find('#'));
    key = key.substr(0, key.find('?'));
    if (lastTarget_ != nullptr && lastTarget_->first == key) return lastTarget_->second;
    auto known = targetFiles_.find(key);
    if (known == targetFiles_.end())
      known = targetFiles_.emplace(key, fileOfTarget(target, true)).first;
    lastTarget_ = &*known;
    return known->second;
  }

  std::optional<std::string> fileOfTarget(const std::string& target, bool cached) const {
    std::optional<std::string> file = LocalPathOfFileUrl(target);
    if (file) *file = withIndexPage(*file, cached);
    return file;
  }

  // A directory means its index.html, else its index.htm; one that a symbolic
  // link loop keeps from being read is still the one meant, and told as such.
  std::string withIndexPage(const std::string& path, bool cached) const {
    if (!factsOf(path, cached).directory) return path;
    const std::string dir = path.back() == '/' ? path : path + '/';
    const TFileFacts html = factsOf(dir + "index.html", cached);
    if (html.exists) return dir + "index.html";
    const TFileFacts htm = factsOf(dir + "index.htm", cached);
    return htm.exists || (htm.loop && !html.loop) ? dir + "index.htm" : dir + "index.html";
  }

  bool isInsideSite(const std::string& file) const {
    return file.compare(0, siteRoot_.size(), siteRoot_) == 0;
  }

  bool isHtml(const std::string& file) {
    if (hasPageExtension(file)) return true;
    const auto known = htmlFiles_.find(file);
    if (known != htmlFiles_.end()) return known->second;
    return htmlFiles_[file] = LooksLikeHtml(firstBytes(file));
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
  void checkOwnFragment(TTreeNode* node, const std::string& file) {
    if (!options_.checkFragments || node->Parent() == nullptr) return;
    judgeFragment(node, file, pages_[file]);
  }

  // A leaf's fragment, against the ids of its page: gathered by the page's own
  // scan, or read once here for a page that is not scanned.
  void checkFragment(TTreeNode* node, const std::string& file) {
    if (!options_.checkFragments || !hasFragment(node->Target())) return;
    // The fragment of a PDF or an image names no id: nothing here can judge it.
    if (!isHtml(file)) return;
    judgeFragment(node, file, idsOf(file));
  }

  TPageFacts& idsOf(const std::string& file) {
    TPageFacts& facts = pages_[file];
    if (!facts.read) readIds(file, facts);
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
  void judgeFragment(TTreeNode* node, const std::string& file, TPageFacts& facts) {
    TPageFacts* at = &facts;
    std::string page = file;
    for (int stubs = 0;; ++stubs) {
      const TAnchorMatch match = anchorIn(node, *at);
      if (match == TAnchorMatch::LineRange && node->ReasonCode() == TReasonCode::None &&
          node->Reason() == nullptr)  // said only where no other reason (a warning) is kept
        node->SetState(TLinkState::Found, TReasonCode::None, kLineRange);
      if (match != TAnchorMatch::None) return;
      if (stubs == kMaxRedirectStubs) break;
      const std::string target = stubTargetOf(page, *at);
      if (target.empty()) {
        if (stubs == 0) {
          settle(node, TLinkState::Broken, TReasonCode::MissingAnchor);
          return;
        }
        break;
      }
      page = target;
      at = &idsOf(page);
    }
    node->SetState(TLinkState::Broken, TReasonCode::MissingAnchor);
    node->SetReasonText(TReasonCode::MissingAnchor,
                        "missing anchor (via redirect page " + shownPageName(file) + ")");
  }

  // The file a redirect stub's refresh leads to, "" when the page is no stub:
  // an immediate refresh must be whole within the first kRedirectStubBytes (the
  // tokenizer drops a tag the end of the bytes cuts) and lead to a page on disk.
  const std::string& stubTargetOf(const std::string& file, TPageFacts& facts) {
    if (facts.stubLooked) return facts.stubTarget;
    facts.stubLooked = true;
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
    const std::optional<std::string> target = fileOfTarget(*url, false);
    if (target && statOf(*target).exists && isHtml(*target)) facts.stubTarget = *target;
    return facts.stubTarget;
  }

  // A page as a reason names it: from the site root when inside it.
  std::string shownPageName(const std::string& file) const {
    return isInsideSite(file) ? file.substr(siteRoot_.size()) : file;
  }

  void readIds(const std::string& file, TPageFacts& facts) {
    facts.read = true;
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
  std::string rootFile_;
  std::string siteRoot_;     // ends in "/"
  std::string siteRootUrl_;  // ends in "/", for the links that begin with "/"
  std::unordered_map<std::string, TPageFacts> pages_;
  std::unordered_map<std::string, bool> htmlFiles_;
  std::unordered_map<std::string, std::optional<std::string>, TTextHash, std::equal_to<>>
      webTargets_;  // web links as written, and as resolved
  std::unordered_set<const TTreeNode*> sheets_;
  // Remapped links, with the address each resolved to first.
  std::unordered_map<const TTreeNode*, std::string> remappedFrom_;
  // The page whose links are being classified, and what the disk said of
  // the paths they name.
  mutable const TTreeNode* factsFor_ = nullptr;
  mutable std::unordered_map<std::string, TFileFacts> files_;
  mutable std::unordered_map<std::string, std::optional<std::string>, TTextHash, std::equal_to<>>
      targetFiles_;
  mutable const std::pair<const std::string, std::optional<std::string>>* lastTarget_ = nullptr;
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
