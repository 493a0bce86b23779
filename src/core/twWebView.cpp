#include "twWebView.h"

#include <memory>
#include <string_view>

#include "AsciiText.h"
#include "Exceptions.h"
#include "HtmlTool.h"
#include "Newparse.h"
#include "Streams.h"
#include "UiHooks.h"

namespace {

bool contains(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

// Shows the hourglass for the life of the guard; afterwards always the default
// pointer, not the one shown before.
struct HourGlass {
  HourGlass() { SetScreenCursor(crHourGlass); }
  ~HourGlass() { SetScreenCursor(crDefault); }
};

}  // namespace

TWebView::TWebView() = default;

TWebView::~TWebView() = default;

void TWebView::SetRootPage(const std::string& fileName) {
  FRootPage = fileName;
  FRootDrive = DrivePart(FRootPage);
  FBaseDir = "\\";
  if (Designing()) return;
  Items().Clear();
  ScanPage(Items().Add(FRootPage));
}

void TWebView::Loaded() {
  TTreeView::Loaded();
  Items().Clear();
  if (!FRootPage.empty()) ScanPage(Items().Add(FRootPage));
}

std::string TWebView::GetLinkTarget(const std::string& tagText) const {
  return std::string(linkTarget(tagText));
}

std::string_view TWebView::linkTarget(std::string_view tagText) {
  const std::size_t at = FindIgnoringCase(tagText, "HREF=");
  if (at == std::string_view::npos) return tagText;
  // The rest after "HREF=", or what its first two double quotes enclose.
  std::size_t begin = at + 5;
  std::size_t end = tagText.size();
  const std::size_t open = tagText.find('"', begin);
  if (open != std::string_view::npos) {
    const std::size_t close = tagText.find('"', open + 1);
    if (close == std::string_view::npos) return tagText;
    begin = open + 1;
    end = close;
  }
  if (begin == end) return tagText;
  return tagText.substr(begin, end - begin);
}

void TWebView::UpdateBaseDir(TTreeNode* node) {
  if (!node->Parent()) {
    FBaseDir = "\\";
    return;
  }
  // Every level is resolved against the directory of the page that links to it.
  std::vector<const std::string*> texts;
  TTreeNode* top = node->Parent();
  for (; top->Parent(); top = top->Parent()) texts.push_back(&top->Text());
  FBaseDir = DirPart(ResolvePath("\\", top->Text()));
  for (auto it = texts.rbegin(); it != texts.rend(); ++it)
    FBaseDir = DirPart(ResolvePath(FBaseDir, **it));
}

void TWebView::ScanPage(TTreeNode* node) {
  const std::string dir = DirPart(ResolvePath(FBaseDir, node->Text()));
  if (!FRootDrive.empty() && contains(dir, FRootDrive.c_str())) FRootDrive.clear();
  const std::string fileName = FRootDrive + dir + NamePart(node->Text());
  std::unique_ptr<TFileStream> stream;
  try {
    stream = std::make_unique<TFileStream>(fileName);
  } catch (const EFOpenError&) {
    node->SetStateIndex(stBroken);
    TTreeView::NodeExpanded(node);
    return;
  }
  node->SetStateIndex(stFound);
  {
    THtmlParser parser(*stream);
    while (parser.Token() != tokEOF) {
      if (parser.Token() == tokTag) {
        // The tag is read where it lies in the tokenizer's buffer; only the
        // link target becomes a string, the text of the new node.
        const std::string_view tag = parser.TokenView();
        if (FindIgnoringCase(tag, "HREF=") != std::string_view::npos) {
          TTreeNode* child = Items().AddChild(node, UrlToDos(std::string(linkTarget(tag))));
          child->SetSourceLine(parser.LineNo());
        }
      }
      parser.NextToken();
    }
  }  // the tokenizer goes before the stream, on every path
  stream.reset();
  TTreeView::NodeExpanded(node);
}

bool TWebView::MayExpand(TTreeNode* node) {
  bool result = TTreeView::MayExpand(node);
  node->SetImageIndex(imgPage);
  node->SetSelectedIndex(imgPageSelected);
  const std::string text = UpperCase(node->Text());
  static const char* const keywords[] = {"HTTP", "MAILTO", "NEWS", "#", "FTP", "GOPHER"};
  bool remote = false;
  for (const char* word : keywords) remote = remote || contains(text, word);
  if (!remote) return result;
  // The later keyword in this order wins: "#" over all.
  int image = imgOtherLink;
  if (contains(text, "HTTP")) image = imgWebLink;
  if (contains(text, "MAILTO")) image = imgMailLink;
  if (contains(text, "NEWS")) image = imgNewsLink;
  if (contains(text, "#")) image = imgAnchorLink;
  node->SetImageIndex(image);
  node->SetSelectedIndex(image);
  return false;
}

void TWebView::NodeExpanded(TTreeNode* node) {
  HourGlass cursor;
  if (node->HasChildren()) UpdateBaseDir(node->GetFirstChild());
  const int count = node->Count();
  for (int i = 0; i < count; ++i) {
    TTreeNode* child = node->Item(i);
    if (MayExpand(child)) ScanPage(child);
  }
  TTreeView::NodeExpanded(node);
}

void TWebView::NodeCollapsed(TTreeNode* node) {
  HourGlass cursor;
  UpdateBaseDir(node);
  for (int i = 0; i < node->Count(); ++i) DeleteChildren(node->Item(i));
  TTreeView::NodeCollapsed(node);
}

// A remote check holds nodes: it lets go of them before any is deleted, and
// the outcomes of the nodes that go are forgotten.
void TWebView::NodesDeleting(TTreeNode* node) {
  CancelRemoteCheck();
  forgetOutcomes(node);
}
