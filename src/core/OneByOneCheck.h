// The remote check one link after the other on the calling thread, each link
// with a session and a connection of its own, as the check was first built.
// It gives every link the outcome the parallel pass gives it and serves to
// compare and measure that pass against.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "RemoteCheck.h"

class TOneByOneCheck {
 public:
  TOneByOneCheck(std::shared_ptr<THttpClient> client, const TRemoteCheckSettings& settings);

  // Requests the links in order; hooks.finished follows the last one
  // (resultsReady is not used). A link whose session or connection cannot be
  // opened is passed over. An exception from a hook ends the run and travels on.
  void Run(const std::vector<TRemoteLink>& links, const TRemoteCheckHooks& hooks);
  // Ends the run from inside a hook: nothing is requested or judged afterwards
  // and finished does not fire.
  void Stop() { fStopped_ = true; }
  // The host name of the link taken up last.
  const std::string& HostName() const { return FHostName; }

 private:
  // Requests the path on FConnection; previousResult chooses the read size.
  TCheckOutcome RequestPage(const std::string& path, int previousResult);

  std::shared_ptr<THttpClient> fClient_;
  TRemoteCheckSettings fSettings_;
  std::string FHostName;
  std::unique_ptr<char[]> FResponse;  // the long read; kept between runs
  std::unique_ptr<THttpSession> FSession;
  std::unique_ptr<THttpConnection> FConnection;
  bool fStopped_ = false;
};
