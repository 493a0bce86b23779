#include "twWebView.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "AsciiText.h"
#include "Exceptions.h"
#include "HtmlTool.h"
#include "Newparse.h"
#include "PageReader.h"
#include "ServedPage.h"
#include "Streams.h"
#include "UiHooks.h"

namespace {

const char* const kNulBytes =
    "holds NUL bytes, as UTF-16 text without a byte order mark does; its links may not all be "
    "read";

}  // namespace

TWebView::TWebView() : fRules_(MakeClassicLinkRules()) {}

TWebView::~TWebView() { reader_.reset(); }

void TWebView::SetLinkRules(std::unique_ptr<TLinkRules> rules) {
  CancelExpansion();
  reader_.reset();  // it reads by the rules that go
  fRules_ = std::move(rules);
}

void TWebView::SetRootPage(const std::string& fileName) {
  FRootPage = fileName;
  FRootDrive = DrivePart(FRootPage);
  FBaseDir = "\\";
  if (Designing()) return;
  Items().Clear();
  fPageFetcher_.reset();
  fRules_->Start(*this, FRootPage);
  ScanPage(Items().Add(FRootPage));
}

void TWebView::Loaded() {
  TTreeView::Loaded();
  Items().Clear();
  if (FRootPage.empty()) return;
  fPageFetcher_.reset();
  fRules_->Start(*this, FRootPage);
  ScanPage(Items().Add(FRootPage));
}

std::string TWebView::GetLinkTarget(const std::string& tagText) const {
  return std::string(LinkTarget(tagText));
}

std::string_view TWebView::LinkTarget(std::string_view tagText) {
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
  if (const auto kept = fPageDirs_.find(node); kept != fPageDirs_.end()) {
    EnterKnownDirectory(kept->second.against);
    return kept->second.dir;
  }
  std::vector<TTreeNode*> path;  // from node up to the first level known
  TTreeNode* top = node;
  for (; top && !fPageDirs_.count(top); top = top->Parent()) path.push_back(top);
  const std::string* against = top ? &fPageDirs_[top].dir : nullptr;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    TPageDir entry;
    entry.against = against ? *against : std::string("\\");
    entry.dir = DirPart(ResolvePath(entry.against, (*it)->Text()));
    against = &(fPageDirs_[*it] = std::move(entry)).dir;
  }
  return *against;
}

std::string TWebView::LocalFileOf(const TTreeNode* node) const {
  return fRules_->LocalFileOf(*this, node);
}

void TWebView::ScanPage(TTreeNode* node) {
  ApplyPage(node, ReadPageLinks(*fRules_, PreparePage(node)));
}

TPageRequest TWebView::PreparePage(TTreeNode* node) {
  TPageRequest request;
  request.file = LocalFileOf(node);
  fRules_->PrepareRead(node, request);
  if (!request.address.empty()) {
    request.fetcher = PageFetcher();
    request.store = fPageStore_;
    if (fKeepServed_) {
      if (!fServedMemo_) fServedMemo_ = std::make_shared<TServedMemo>();
      request.memo = fServedMemo_;
    }
    if (!request.fetcher) request.openError = ENETUNREACH;  // no client to fetch with
    return request;
  }
  // A name the disk was asked about already and that names nothing is not
  // opened to learn it again: the open would fail for the same reason.
  if (const TFileFacts* facts = files_.KnownFacts(node->FileId());
      facts && !facts->Exists() && files_.Path(node->FileId()) == request.file)
    request.openError = facts->error;
  // A drive the root page names goes in front of names until a resolved
  // directory holds it (only DOS names carry one).
  if (!FRootDrive.empty() &&
      DirPart(ResolvePath(FBaseDir, node->Text())).find(FRootDrive) != std::string::npos)
    FRootDrive.clear();
  return request;
}

std::shared_ptr<TPageFetcher> TWebView::PageFetcher() {
  // Made for each tree, so that it fetches with the settings and rules of now.
  if (!fPageFetcher_ && fHttpClient_)
    fPageFetcher_ = MakeHttpPageFetcher(fHttpClient_, checkSettings(), fMaxPageBytes_);
  return fPageFetcher_;
}

void TWebView::ApplyPage(TTreeNode* node, TPageLinks page) {
  const std::string& fileName = page.file;
  if (page.served) {
    // The page's answer judges it as a check of its link would; a plain
    // success says no more than a page read from disk.
    SettleRemoteLink(node, page.served->outcome);
    if (const TCheckOutcome& outcome = page.served->outcome;
        node->State() == TLinkState::Found && outcome.finalUrl.empty() && !outcome.retried) {
      forgetOutcomeOf(node);
      node->SetState(TLinkState::Found);
    }
    // Redirected to a page read before: that page's links are not mapped twice.
    if (const std::string& final = page.served->finalAddress;
        page.opened && !final.empty() && final != page.served->address) {
      if (const TTreeNode* reader = EarlierReaderOf(node, final)) {
        settleAsReader(node, reader);
        TTreeView::NodeExpanded(node);
        return;
      }
      RedirectMapped(node, final);
    }
    if (!page.opened) {
      if (page.failure) std::rethrow_exception(page.failure);
      if (node->State() == TLinkState::Broken) PageOpened(node, false);
      TTreeView::NodeExpanded(node);
      return;
    }
    PageOpened(node, true);
    applyLinks(node, page);
    // Judged by more than the answer (a fragment of its own link): the rules' reason shows.
    if (const TCheckOutcome* outcome = CheckOutcomeOf(node);
        outcome && outcome->Code() != node->ReasonCode())
      forgetOutcomeOf(node);
    return;
  }
  if (!page.opened) {
    if (page.failure) std::rethrow_exception(page.failure);
    node->SetState(TLinkState::Broken, ReasonOfFileError(page.openError));
    PageOpened(node, false);
    TTreeView::NodeExpanded(node);
    return;
  }
  node->SetState(TLinkState::Found);
  fPagesRead_.insert({page.device, page.inode});
  PageOpened(node, true);
  if (page.nulBytes) {
    // Told now, and kept with the page for the reports.
    node->SetReason(TReasonCode::PageWarning, kNulBytes);
    ShowErrorMessageBox("Warning", "\"" + fileName + "\" " + kNulBytes);
  }
  applyLinks(node, page);
}

void TWebView::applyLinks(TTreeNode* node, TPageLinks& page) {
  const std::string& fileName = page.file;
  std::string readError;
  try {
    readError = fRules_->AddLinks(*this, node, page);
    for (const auto& [caption, text] : page.messages) ShowErrorMessageBox(caption, text);
    if (page.failure) std::rethrow_exception(page.failure);
  } catch (Exception& e) {
    if (e.Page().empty()) e.SetPage(fileName);
    node->SetReasonText(TReasonCode::NotReadToEnd, e.Message());
    throw;
  }
  // The links read before a failed read stay; the failure is told all the same.
  if (!readError.empty()) {
    node->SetReasonText(TReasonCode::NotReadToEnd, readError);
    EStreamError error("Page \"" + fileName + "\" not read to its end: " + readError);
    error.SetPage(fileName);
    throw error;
  }
  TTreeView::NodeExpanded(node);
}

bool TWebView::MayExpand(TTreeNode* node) {
  const bool result = TTreeView::MayExpand(node);
  return fRules_->Classify(*this, node) && result;
}

void TWebView::NodeExpanded(TTreeNode* node) {
  THourGlass cursor;
  if (node->HasChildren()) UpdateBaseDir(node->GetFirstChild());
  for (int i = 0; i < node->Count(); ++i) {
    TTreeNode* child = node->Item(i);
    try {
      if (MayExpand(child)) ScanPage(child);
    } catch (const Exception& e) {
      if (!ChildScanFailed(child, e)) throw;
    }
  }
  TTreeView::NodeExpanded(node);
}

void TWebView::NodeCollapsed(TTreeNode* node) {
  THourGlass cursor;
  dropCollapsedExpansions(node);
  UpdateBaseDir(node);
  for (int i = 0; i < node->Count(); ++i) DeleteChildren(node->Item(i));
  TTreeView::NodeCollapsed(node);
}

// A remote check holds nodes: it lets go of them before any is deleted, and
// the outcomes of the nodes that go are forgotten. The directories kept for
// deleted nodes go too (a new node may take their place); a new tree asks the
// file system about directories afresh.
void TWebView::NodesDeleting(TTreeNode* node) {
  CancelRemoteCheck();
  dropExpansionsAt(node);
  forgetOutcomes(node);
  fPageDirs_.clear();
  if (node == nullptr) {
    decltype(fPageDirs_)().swap(fPageDirs_);
    fPagesRead_.clear();
    ForgetDirectories();
    files_.Clear();
    fRules_->Forget();
    if (fServedMemo_) fServedMemo_->Clear();
  }
}

void TWebView::NodeDeleting(const TTreeNode* node) {
  fOutcomes_.erase(node);
  fPageDirs_.erase(node);
}

void TWebView::NodeTextChanged(TTreeNode* /*node*/) { fPageDirs_.clear(); }
