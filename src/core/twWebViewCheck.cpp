// The remote check of the site view: every visible node whose text holds "HTTP"
// is requested and marked found, broken or unknown.
#include <algorithm>
#include <utility>

#include "CurlHttpClient.h"
#include "HtmlTool.h"
#include "UiHooks.h"
#include "twWebView.h"

std::string TWebView::ExtractHostName(const std::string& link) const {
  return RemoteHostName(link);
}

int TWebView::RemoteCheckState(int result, const std::string& nodeText) {
  if (result > 0) return stFound;
  if (result == rrRefused) return stUnknown;
  return nodeText.find(".htm") != std::string::npos ? stBroken : stUnknown;
}

THttpClient& TWebView::httpClient() {
  if (!FHttpClient) FHttpClient = std::make_shared<TCurlHttpClient>();
  return *FHttpClient;
}

THttpOptions TWebView::remoteHttpOptions() const {
  THttpOptions options;
  options.userAgent = RemoteUserAgent;
  options.connectTimeoutMs = FRemoteCheckSettings.connectTimeoutMs;
  options.requestTimeoutMs = FRemoteCheckSettings.requestTimeoutMs;
  return options;
}

void TWebView::CheckRemoteLinks() {
  THourGlass cursor;
  StartRemoteCheck(nullptr);
  // Held here: a handler may start another pass meanwhile.
  const auto pass = FRemoteCheck;
  while (pass && pass->Running()) {
    pass->WaitForResults();
    pass->DeliverResults();
  }
}

void TWebView::StartRemoteCheck(std::function<void()> resultsReady) {
  CancelRemoteCheck();
  if (BeforeRemoteCheck) BeforeRemoteCheck(this);
  FResponse.assign(RemoteResponseSize, 0);

  std::vector<TRemoteLink> links;
  for (int i = 0; i < Items().Count(); ++i) {
    TTreeNode* node = Items().Item(i);
    if (node->IsVisible() && IsRemoteLinkText(node->Text())) links.push_back({node, node->Text()});
  }

  TRemoteCheckPass::THooks hooks;
  hooks.linkStarting = [this](const std::string& hostName) { FHostName = hostName; };
  hooks.requesting = [this] {
    if (OnRemoteCheck) OnRemoteCheck(this);
  };
  // The ".htm" test reads the node text as the tree holds it now.
  hooks.checked = [](TTreeNode* node, int result) {
    node->SetStateIndex(RemoteCheckState(result, node->Text()));
  };
  hooks.finished = [this] {
    if (AfterRemoteCheck) AfterRemoteCheck(this);
  };
  hooks.resultsReady = std::move(resultsReady);
  httpClient();
  const auto pass = std::make_shared<TRemoteCheckPass>(std::move(links), std::move(hooks),
                                                       FHttpClient, FRemoteCheckSettings);
  FRemoteCheck = pass;
  pass->Start();
}

bool TWebView::DeliverRemoteCheckResults() {
  const auto pass = FRemoteCheck;
  return pass && pass->DeliverResults();
}

void TWebView::CancelRemoteCheck() {
  FOneByOneStopped = true;
  if (FRemoteCheck) FRemoteCheck->Cancel();
}

bool TWebView::RemoteCheckRunning() const { return FRemoteCheck && FRemoteCheck->Running(); }

int TWebView::RemoteCheckDone() const { return FRemoteCheck ? FRemoteCheck->Done() : 0; }

int TWebView::RemoteCheckTotal() const { return FRemoteCheck ? FRemoteCheck->Total() : 0; }

int TWebView::RequestPage(const std::string& link, int previousResult) {
  const std::string path = RemoteRequestPath(link, FHostName);
  FRequest = FConnection->OpenRequest(path, hrfReload | hrfNoCacheWrite);
  if (!FRequest) return rrNoRequest;
  FRequest->Send();
  FResponse.assign(RemoteResponseSize, 0);
  const THttpReadResult read =
      FRequest->Read(FResponse.data(), RemoteReadSize(path, FHostName, previousResult));
  FRequest.reset();
  return RemoteResult(read, FResponse.data());
}

void TWebView::CheckRemoteLinksOneByOne() {
  CancelRemoteCheck();
  FOneByOneStopped = false;
  if (BeforeRemoteCheck) BeforeRemoteCheck(this);
  FResponse.assign(RemoteResponseSize, 0);
  int previous = 1;
  for (int i = 0; i < Items().Count(); ++i) {
    TTreeNode* node = Items().Item(i);
    if (!node->IsVisible() || !IsRemoteLinkText(node->Text())) continue;
    // Whatever leaves this link closes what it opened.
    struct LinkEnd {
      TWebView& view;
      THourGlass cursor;
      ~LinkEnd() {
        view.FRequest.reset();
        view.FConnection.reset();
        view.FSession.reset();
      }
    } end{*this, {}};
    const std::string shortText = node->Text().substr(0, RemoteTextLimit);
    FHostName = ExtractHostName(shortText);
    FSession = httpClient().OpenSession(remoteHttpOptions());
    if (!FSession) continue;
    const TRemoteEndpoint endpoint = RemoteEndpoint(shortText, FHostName);
    FConnection = FSession->Connect(endpoint.host, endpoint.port, endpoint.tls);
    if (!FConnection) continue;
    const std::string link = DosToUrl(node->Text()).substr(0, RemoteTextLimit);
    if (OnRemoteCheck) OnRemoteCheck(this);
    // A handler that deleted nodes has stopped the pass.
    if (FOneByOneStopped) return;
    previous = RequestPage(link, previous);
    node->SetStateIndex(RemoteCheckState(previous, node->Text()));
  }
  if (AfterRemoteCheck) AfterRemoteCheck(this);
}
