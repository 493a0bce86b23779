#include "twWebView.h"

#include <cstdint>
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
  FBaseDir = pageDirOf(node->Parent());
}

const std::string& TWebView::pageDirOf(TTreeNode* node) {
  // Every level is resolved against the directory of the page that links to
  // it; levels resolved before are taken as they are, so a deep chain costs
  // one resolution per level, not one per ancestor of every level.
  if (const auto kept = FPageDirs.find(node); kept != FPageDirs.end()) {
    SetCurrentDirectory(kept->second.against);
    return kept->second.dir;
  }
  std::vector<TTreeNode*> path;  // from node up to the first level known
  TTreeNode* top = node;
  for (; top && !FPageDirs.count(top); top = top->Parent()) path.push_back(top);
  const std::string* against = top ? &FPageDirs[top].dir : nullptr;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    TPageDir entry;
    entry.against = against ? *against : std::string("\\");
    entry.dir = DirPart(ResolvePath(entry.against, (*it)->Text()));
    against = &(FPageDirs[*it] = std::move(entry)).dir;
  }
  return *against;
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
  FPagesRead.insert({stream->Device(), stream->Inode()});
  if (StartsWithUtf16Mark(*stream))
    ShowErrorMessageBox("Warning",
                        "\"" + fileName + "\" is UTF-16 text; its links cannot be read as bytes");
  std::string readError;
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
    readError = parser.SourceError();
  }  // the tokenizer goes before the stream, on every path
  stream.reset();
  // The links read before a failed read stay; the failure is told all the same.
  if (!readError.empty())
    throw EStreamError("Page \"" + fileName + "\" not read to its end: " + readError);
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
  THourGlass cursor;
  if (node->HasChildren()) UpdateBaseDir(node->GetFirstChild());
  const int count = node->Count();
  for (int i = 0; i < count; ++i) {
    TTreeNode* child = node->Item(i);
    if (MayExpand(child)) ScanPage(child);
  }
  TTreeView::NodeExpanded(node);
}

void TWebView::NodeCollapsed(TTreeNode* node) {
  THourGlass cursor;
  UpdateBaseDir(node);
  for (int i = 0; i < node->Count(); ++i) DeleteChildren(node->Item(i));
  TTreeView::NodeCollapsed(node);
}

// A remote check holds nodes: it lets go of them before any is deleted. The
// directories kept for deleted nodes go too (a new node may take their place).
void TWebView::NodesDeleting(TTreeNode* node) {
  CancelRemoteCheck();
  FPageDirs.clear();
  if (node == nullptr) FPagesRead.clear();
}

void TWebView::NodeTextChanged(TTreeNode* /*node*/) { FPageDirs.clear(); }
