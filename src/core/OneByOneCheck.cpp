/*
 * Takes the links strictly in turn on the calling thread, waiting for one answer before the next
 * address is looked at. A link passes through target, session, connection and request; its outcome
 * goes into the record of its host, which can spare later links a request, and its result helps to
 * size the next read.
 */
#include "OneByOneCheck.h"

#include <map>
#include <utility>

#include "UiHooks.h"

TOneByOneCheck::TOneByOneCheck(std::shared_ptr<THttpClient> client,
                               const TRemoteCheckSettings& settings)
    : fClient_(std::move(client)), fSettings_(settings) {}

void TOneByOneCheck::Run(const std::vector<TRemoteLink>& links, const TRemoteCheckHooks& hooks) {
  fStopped_ = false;
  const THttpOptions options = HttpOptionsOf(fSettings_);
  // The first link counts as following a found one, so it may get the long read.
  int previous = 1;
  std::map<std::string, TRemoteHostRecord> hosts;
  for (const TRemoteLink& link : links) {
    // Whatever leaves this link closes what it opened and restores the cursor.
    struct TLinkEnd {
      TOneByOneCheck& check;
      TLinkEnd(TOneByOneCheck& c) : check(c) { SetScreenCursor(crHourGlass); }
      ~TLinkEnd() {
        // The connection goes before the session that made it.
        check.FConnection.reset();
        check.FSession.reset();
        SetScreenCursor(crDefault);
      }
    } end{*this};
    const TRemoteTarget target = RemoteTarget(link.address);
    FHostName = target.hostName;
    if (fClient_) FSession = fClient_->OpenSession(options);
    // A link passed over here fires no hook and leaves previous as it was.
    if (!FSession) continue;
    const TRemoteEndpoint& endpoint = target.endpoint;
    FConnection = FSession->Connect(endpoint.host, endpoint.port, endpoint.tls);
    if (!FConnection) continue;
    if (hooks.requesting) hooks.requesting();
    // A handler that deleted nodes has stopped the run.
    if (fStopped_) return;
    TRemoteHostRecord& host = hosts[RemoteHostKey(endpoint)];
    const TCheckOutcome outcome =
        host.GivenUp() ? host.GivenUpOutcome() : RequestPage(target.path, previous);
    // For a host already given up this changes nothing: Note returns early.
    host.Note(outcome);
    previous = outcome.Result();
    if (hooks.checked) hooks.checked(link.node, outcome);
    if (fStopped_) return;
  }
  if (hooks.finished) hooks.finished();
}

TCheckOutcome TOneByOneCheck::RequestPage(const std::string& path, int previousResult) {
  const std::size_t readSize = RemoteReadSize(path, FHostName, previousResult);
  const auto asked = AskWithRetry(*FConnection, path, readSize, FResponse, fSettings_.retryWaitMs);
  if (!asked) {
    TCheckOutcome none;
    none.failure = TCheckFailure::NoRequest;
    return none;
  }
  TCheckOutcome outcome = OutcomeOfRead(asked->read, FResponse.get());
  outcome.retried = asked->retried;
  return outcome;
}
