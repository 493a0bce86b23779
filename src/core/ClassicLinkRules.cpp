// The classic rules: a link is whatever follows "HREF=" in a start tag, its node
// holds the target in file notation, and keywords anywhere in the upper-cased
// text decide the kind of link.
#include <array>
#include <cstdint>
#include <exception>
#include <iterator>
#include <string_view>
#include <utility>

#include "AsciiText.h"
#include "CheckOutcome.h"
#include "CrawlScope.h"
#include "Exceptions.h"
#include "HtmlTool.h"
#include "LinkRules.h"
#include "Newparse.h"
#include "RemoteCheck.h"
#include "Streams.h"
#include "UiHooks.h"
#include "twWebView.h"

namespace {

// Whether the stream starts with a UTF-16 byte order mark; leaves it where it was.
bool startsWithUtf16Mark(TStream& stream) {
  unsigned char mark[2] = {0, 0};
  std::size_t got = 0;
  try {
    while (got < 2) {
      const std::size_t n = stream.Read(mark + got, 2 - got);
      if (n == 0) break;
      got += n;
    }
  } catch (const EStreamError&) {
    // The tokenizer meets the same failure and tells it.
  }
  stream.SeekRelative(-static_cast<std::int64_t>(got));
  return got == 2 && ((mark[0] == 0xFF && mark[1] == 0xFE) || (mark[0] == 0xFE && mark[1] == 0xFF));
}

const char* const kUtf16Page = "is UTF-16 text; its links cannot be read as bytes";

bool contains(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

enum : unsigned { kHttp = 1, kMailto = 2, kNews = 4, kHash = 8, kFtp = 16, kGopher = 32 };

// Which of the keywords HTTP, MAILTO, NEWS, #, FTP and GOPHER the text holds,
// its ASCII letters taken in upper case: one pass, no upper-cased copy. A
// table tells the few bytes that can start a keyword; only there is it read on.
unsigned keywordsIn(std::string_view text) {
  struct TKeyword {
    std::string_view word;
    unsigned bit;
  };
  static constexpr TKeyword kKeywords[] = {
      {"", 0},      {"HTTP", kHttp}, {"MAILTO", kMailto}, {"NEWS", kNews},
      {"#", kHash}, {"FTP", kFtp},   {"GOPHER", kGopher}};
  static const auto kStarts = [] {
    std::array<std::uint8_t, 256> starts{};
    for (std::uint8_t k = 1; k < std::size(kKeywords); ++k) {
      const char first = kKeywords[k].word[0];
      starts[static_cast<unsigned char>(first)] = k;
      starts[static_cast<unsigned char>(LowerChar(first))] = k;
    }
    return starts;
  }();
  unsigned found = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t k = kStarts[static_cast<unsigned char>(text[i])];
    if (k == 0) continue;
    const std::string_view word = kKeywords[k].word;
    if (n - i < word.size()) continue;
    std::size_t m = 1;
    while (m < word.size() && UpperChar(text[i + m]) == word[m]) ++m;
    if (m == word.size()) found |= kKeywords[k].bit;
  }
  return found;
}

// Web, mail, news and anchor links are written into the index as they stand;
// so is anything else whose text holds one of these words.
bool writtenAsIs(const std::string& text) {
  return (keywordsIn(text) & (kHttp | kMailto | kNews | kHash)) != 0;
}

class TClassicLinkRules final : public TLinkRules {
  static bool requested(const TTreeNode* node) {
    return IsRemoteLinkText(node->Text()) && !RemoteTextLacksHost(node->Text());
  }

 public:
  void Start(TWebView& /*view*/, const std::string& rootPage) override {
    // The classic rules take every name as a file on disk.
    if (IsServedName(rootPage))
      throw Exception("The classic rules read a site on disk only; " + rootPage +
                      " is served over HTTP: map it with the web rules");
  }

  std::string LocalFileOf(const TWebView& view, const TTreeNode* node) const override {
    const std::string dir = DirPart(ResolvePath(view.BaseDir(), node->Text()));
    const std::string& drive = view.RootDrive();
    const std::string prefix = drive.empty() || contains(dir, drive.c_str()) ? "" : drive;
    return prefix + dir + NamePart(node->Text());
  }

  void ExtractLinks(const TPageRequest& /*request*/, TStream& page,
                    TPageLinks& out) const override {
    out.utf16 = startsWithUtf16Mark(page);
    try {
      THtmlParser parser(page);
      while (parser.Token() != tokEOF) {
        if (parser.Token() == tokTag) {
          // The tag is read where it lies in the tokenizer's buffer; only the
          // link target becomes a string, the text of the new node.
          const std::string_view tag = parser.TokenView();
          if (const std::size_t at = FindIgnoringCase(tag, "HREF="); at != std::string_view::npos) {
            // Where "HREF=" begins, for an editor to jump to.
            const THtmlParser::TSourcePosition where = parser.PositionInToken(at);
            out.links.push_back({UrlToDos(std::string(TWebView::LinkTarget(tag))), where.line,
                                 where.column, false, false});
          }
        }
        parser.NextToken();
      }
      out.readError = parser.SourceError();
    } catch (...) {
      out.failure = std::current_exception();  // the links before it stand
    }
  }

  std::string AddLinks(TWebView& view, TTreeNode* node, TPageLinks& page) override {
    if (page.utf16) {
      // Told now, and kept with the page for the reports.
      node->SetReason(TReasonCode::PageWarning, kUtf16Page);
      ShowErrorMessageBox("Warning", "\"" + page.file + "\" " + kUtf16Page);
    }
    for (TPageLink& link : page.links) {
      TTreeNode* child = view.Items().AddChild(node, std::move(link.text));
      child->SetSourceLine(link.line);
      child->SetSourceColumn(link.column);
    }
    return page.readError;
  }

  bool Classify(TWebView& /*view*/, TTreeNode* node) override {
    // Settled at once: no request goes to the host the text rules would make up.
    if (RemoteTextLacksHost(node->Text()))
      node->SetState(TLinkState::Unverified, TReasonCode::NoHost);
    const unsigned found = keywordsIn(node->Text());
    if (found == 0) {
      node->SetKind(TLinkKind::Page);
      return true;
    }
    // The later keyword in this order wins: "#" over all.
    TLinkKind kind = TLinkKind::Other;
    if (found & kHttp) kind = TLinkKind::Web;
    if (found & kMailto) kind = TLinkKind::Mail;
    if (found & kNews) kind = TLinkKind::News;
    if (found & kHash) kind = TLinkKind::Anchor;
    node->SetKind(kind);
    return false;
  }

  void SettleReadElsewhere(TWebView& /*view*/, TTreeNode* node, const TTreeNode* reader) override {
    node->SetStateAs(*reader);
  }

  // A file is one page wherever it is reached from.
  bool PagesByPlace() const override { return false; }

  // A child keeps its link in file notation, which turns back here; the root
  // is its name as given.
  // A web link without a host shows as written, not as the address the text
  // rules would make of it.
  std::string ShownLink(const TTreeNode* node) const override {
    if (requested(node)) return RemoteLinkAddress(node->Text());
    return node->Parent() ? DosToUrl(node->Text()) : node->Text();
  }

  std::string ShownTarget(const TWebView& /*view*/, const TTreeNode* node) const override {
    if (requested(node)) return RemoteLinkAddress(node->Text());
    return RemoteTextLacksHost(node->Text()) ? DosToUrl(node->Text()) : node->Text();
  }

  std::optional<std::string> ResolvedAddress(const TTreeNode* /*node*/) const override {
    return std::nullopt;
  }

  bool IsRemoteCheckLink(const TTreeNode* node) const override { return requested(node); }

  std::string RemoteAddress(const TTreeNode* node) const override {
    return RemoteLinkAddress(node->Text());
  }

  std::string UserAgent() const override { return kRemoteUserAgent; }

  // The classic judgement: a failed read breaks a link whose name says it is
  // a page (".htm", in that letter case), and proves nothing for any other.
  TLinkState RemoteCheckState(const TCheckOutcome& outcome, const TTreeNode* node) const override {
    if (const std::optional<TLinkState> state = StateByStatus(outcome)) return *state;
    const int result = outcome.Result();
    if (result > 0) return TLinkState::Found;
    if (result == rrRefused) return TLinkState::Unverified;
    return node->Text().find(".htm") != std::string::npos ? TLinkState::Broken
                                                          : TLinkState::Unverified;
  }

  std::string IndexTarget(TWebView& view, TTreeNode* node,
                          const std::string& outputDir) const override {
    view.UpdateBaseDir(node);
    const std::string& text = node->Text();
    if (writtenAsIs(text)) return text;
    return RelativePath(outputDir, ResolvePath(view.BaseDir(), text));
  }
};

}  // namespace

const char* ClassicRemoteKeyword(const std::string& text) {
  const unsigned found = keywordsIn(text);
  // The later keyword in this order decides the kind: "#" over all.
  static constexpr std::pair<unsigned, const char*> kByWeight[] = {
      {kFtp, "FTP"},       {kGopher, "GOPHER"}, {kHttp, "HTTP"},
      {kMailto, "MAILTO"}, {kNews, "NEWS"},     {kHash, "#"}};
  const char* word = nullptr;
  for (const auto& [bit, name] : kByWeight)
    if (found & bit) word = name;
  return word;
}

std::unique_ptr<TLinkRules> MakeClassicLinkRules() { return std::make_unique<TClassicLinkRules>(); }
