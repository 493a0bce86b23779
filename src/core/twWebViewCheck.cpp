// The remote check of the site view: every visible node the check takes is
// requested and marked found, broken or unknown, and keeps its outcome. The
// requests themselves are TRemoteCheckPass's and TOneByOneCheck's.
#include <utility>

#include "OneByOneCheck.h"
#include "RemoteCheck.h"
#include "UiHooks.h"
#include "twWebView.h"

namespace {

const std::string kNoHost;

}  // namespace

bool TWebView::IsRemoteCheckLink(const TTreeNode* node) const {
  return fRules_->IsRemoteCheckLink(node);
}

std::string TWebView::RemoteAddress(const TTreeNode* node) const {
  return fRules_->RemoteAddress(node);
}

void TWebView::SettleRemoteLink(TTreeNode* node, const TCheckOutcome& outcome) {
  // Whether the status is accepted is this run's judgement, whoever asked.
  TCheckOutcome& judged = fOutcomes_[node] = outcome;
  judged.accepted = fRemoteCheckSettings_.accepted.Takes(outcome);
  node->SetState(fRules_->RemoteCheckState(judged, node), judged.Code());
}

TLinkVerdict TWebView::VerdictOf(const TTreeNode* node) const {
  TLinkVerdict verdict;
  verdict.state = node->State();
  verdict.kind = node->Kind();
  verdict.reason = node->ReasonCode();
  // What the check found, else what a rule said, else what the code says.
  if (const TCheckOutcome* outcome = CheckOutcomeOf(node)) {
    verdict.text = outcome->Reason();
    verdict.httpStatus = outcome->status;
  } else if (node->Reason() != nullptr) {
    verdict.text = node->Reason();
  } else {
    verdict.text = ReasonCodeText(verdict.reason);
  }
  // Judged by what it was remapped to: the reason says from what.
  if (const std::string from = fRules_->RemappedFrom(node); !from.empty())
    verdict.text += (verdict.text.empty() ? "" : "; ") + std::string("remapped from ") + from;
  return verdict;
}

const TCheckOutcome* TWebView::CheckOutcomeOf(const TTreeNode* node) const {
  const auto found = fOutcomes_.find(node);
  return found == fOutcomes_.end() ? nullptr : &found->second;
}

const std::string& TWebView::HostName() const {
  if (fOneByOneLast_) return fOneByOne_ ? fOneByOne_->HostName() : kNoHost;
  return fRemoteCheck_ ? fRemoteCheck_->HostName() : kNoHost;
}

void TWebView::SetHttpClient(std::shared_ptr<THttpClient> client) {
  fHttpClient_ = std::move(client);
}

void TWebView::forgetOutcomes(const TTreeNode* node) {
  if (fOutcomes_.empty()) return;
  if (!node) {
    fOutcomes_.clear();
    return;
  }
  std::vector<const TTreeNode*> below;
  for (int i = 0; i < node->Count(); ++i) below.push_back(node->Item(i));
  while (!below.empty()) {
    const TTreeNode* n = below.back();
    below.pop_back();
    fOutcomes_.erase(n);
    for (int i = 0; i < n->Count(); ++i) below.push_back(n->Item(i));
  }
}

TRemoteCheckSettings TWebView::checkSettings() const {
  TRemoteCheckSettings settings = fRemoteCheckSettings_;
  if (settings.userAgent.empty()) settings.userAgent = fRules_->UserAgent();
  return settings;
}

std::vector<TRemoteLink> TWebView::remoteCheckLinks(TTreeNode* only) const {
  std::vector<TRemoteLink> links;
  if (only != nullptr) {
    if (IsRemoteCheckLink(only)) links.push_back({only, RemoteAddress(only)});
    return links;
  }
  for (TTreeNode* node = Items().GetFirstNode(); node; node = Items().NextVisible(node)) {
    if (IsRemoteCheckLink(node) && !(fRemoteCheckSkip_ && fRemoteCheckSkip_(node)))
      links.push_back({node, RemoteAddress(node)});
  }
  return links;
}

TRemoteCheckHooks TWebView::checkHooks(std::function<void()> resultsReady) {
  TRemoteCheckHooks hooks;
  hooks.requesting = [this] {
    if (OnRemoteCheck) OnRemoteCheck(this);
  };
  // The ".htm" test reads the node text as the tree holds it now.
  hooks.checked = [this](TTreeNode* node, const TCheckOutcome& outcome) {
    SettleRemoteLink(node, outcome);
  };
  hooks.finished = [this] {
    if (AfterRemoteCheck) AfterRemoteCheck(this);
  };
  hooks.resultsReady = std::move(resultsReady);
  return hooks;
}

void TWebView::CheckRemoteLinks() {
  THourGlass cursor;
  StartRemoteCheck(nullptr);
  // Held here: a handler may start another pass meanwhile.
  const auto pass = fRemoteCheck_;
  while (pass && pass->Running()) {
    pass->WaitForResults();
    pass->DeliverResults();
  }
}

void TWebView::StartRemoteCheck(std::function<void()> resultsReady, TTreeNode* only) {
  CancelRemoteCheck();
  if (BeforeRemoteCheck) BeforeRemoteCheck(this);
  fOneByOneLast_ = false;
  const auto pass = std::make_shared<TRemoteCheckPass>(
      remoteCheckLinks(only), checkHooks(std::move(resultsReady)), fHttpClient_, checkSettings());
  fRemoteCheck_ = pass;
  pass->Start();
}

bool TWebView::DeliverRemoteCheckResults() {
  const auto pass = fRemoteCheck_;
  return pass && pass->DeliverResults();
}

void TWebView::CancelRemoteCheck() {
  if (fOneByOne_) fOneByOne_->Stop();
  if (fRemoteCheck_) fRemoteCheck_->Cancel();
}

bool TWebView::RemoteCheckRunning() const { return fRemoteCheck_ && fRemoteCheck_->Running(); }

int TWebView::RemoteCheckDone() const { return fRemoteCheck_ ? fRemoteCheck_->Done() : 0; }

int TWebView::RemoteCheckTotal() const { return fRemoteCheck_ ? fRemoteCheck_->Total() : 0; }

void TWebView::CheckRemoteLinksOneByOne() {
  CancelRemoteCheck();
  if (BeforeRemoteCheck) BeforeRemoteCheck(this);
  fOneByOneLast_ = true;
  // Held here: a handler may start another check meanwhile.
  const auto check = std::make_shared<TOneByOneCheck>(fHttpClient_, checkSettings());
  fOneByOne_ = check;
  check->Run(remoteCheckLinks(nullptr), checkHooks(nullptr));
}
