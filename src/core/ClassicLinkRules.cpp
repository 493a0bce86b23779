// The classic rules: a link is whatever follows "HREF=" in a start tag, its node
// holds the target in file notation, and keywords anywhere in the upper-cased
// text decide the kind of link.
#include <string_view>

#include "AsciiText.h"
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
bool StartsWithUtf16Mark(TStream& stream) {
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

bool contains(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

// Web, mail, news and anchor links are written into the index as they stand;
// so is anything else whose text holds one of these words.
bool writtenAsIs(const std::string& text) {
  const std::string upper = UpperCase(text);
  for (const char* word : {"HTTP", "MAILTO", "NEWS", "#"})
    if (contains(upper, word)) return true;
  return false;
}

class TClassicLinkRules final : public TLinkRules {
 public:
  void Start(TWebView& /*view*/, const std::string& /*rootPage*/) override {}

  std::string LocalFileOf(const TWebView& view, const TTreeNode* node) const override {
    const std::string dir = DirPart(ResolvePath(view.BaseDir(), node->Text()));
    const std::string& drive = view.RootDrive();
    const std::string prefix = drive.empty() || contains(dir, drive.c_str()) ? "" : drive;
    return prefix + dir + NamePart(node->Text());
  }

  std::string ReadLinks(TWebView& view, TTreeNode* node, TStream& page) override {
    if (StartsWithUtf16Mark(page))
      ShowErrorMessageBox("Warning", "\"" + view.LocalFileOf(node) +
                                         "\" is UTF-16 text; its links cannot be read as bytes");
    THtmlParser parser(page);
    while (parser.Token() != tokEOF) {
      if (parser.Token() == tokTag) {
        // The tag is read where it lies in the tokenizer's buffer; only the
        // link target becomes a string, the text of the new node.
        const std::string_view tag = parser.TokenView();
        if (const std::size_t at = FindIgnoringCase(tag, "HREF="); at != std::string_view::npos) {
          TTreeNode* child =
              view.Items().AddChild(node, UrlToDos(std::string(TWebView::LinkTarget(tag))));
          // Where "HREF=" begins, for an editor to jump to.
          const THtmlParser::TSourcePosition where = parser.PositionInToken(at);
          child->SetSourceLine(where.line);
          child->SetSourceColumn(where.column);
        }
      }
      parser.NextToken();
    }
    return parser.SourceError();
  }

  bool Classify(TWebView& /*view*/, TTreeNode* node) override {
    const char* keyword = ClassicRemoteKeyword(node->Text());
    if (!keyword) {
      SetLinkKind(*node, TLinkKind::Page);
      return true;
    }
    const std::string_view word = keyword;
    TLinkKind kind = TLinkKind::Other;
    if (word == "HTTP") kind = TLinkKind::Web;
    if (word == "MAILTO") kind = TLinkKind::Mail;
    if (word == "NEWS") kind = TLinkKind::News;
    if (word == "#") kind = TLinkKind::Anchor;
    SetLinkKind(*node, kind);
    return false;
  }

  void SettleReadElsewhere(TWebView& /*view*/, TTreeNode* node, const TTreeNode* reader) override {
    node->SetStateIndex(reader->StateIndex());
  }

  std::string ShownLink(const TTreeNode* node) const override {
    return IsRemoteLinkText(node->Text()) ? RemoteLinkAddress(node->Text()) : node->Text();
  }

  std::string ShownTarget(const TWebView& /*view*/, const TTreeNode* node) const override {
    return ShownLink(node);
  }

  bool IsRemoteCheckLink(const TTreeNode* node) const override {
    return IsRemoteLinkText(node->Text());
  }

  std::string RemoteAddress(const TTreeNode* node) const override {
    return RemoteLinkAddress(node->Text());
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
  const std::string upper = UpperCase(text);
  // The later keyword in this order decides the kind: "#" over all.
  static const char* const byWeight[] = {"FTP", "GOPHER", "HTTP", "MAILTO", "NEWS", "#"};
  const char* found = nullptr;
  for (const char* word : byWeight)
    if (contains(upper, word)) found = word;
  return found;
}

std::unique_ptr<TLinkRules> MakeClassicLinkRules() { return std::make_unique<TClassicLinkRules>(); }
