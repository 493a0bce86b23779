// sitelark-cli: maps a site kept on a local disk from its root page, checks its
// web links and writes its site index, on the same core as the window.
//
// Exit status: 0 no link broken; 1 a link broken or a page not read to its
// end; 2 a usage error, ROOT or its directory unreadable, the index unwritable.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "CurlHttpClient.h"
#include "Exceptions.h"
#include "HtmlTool.h"
#include "Options.h"
#include "Progress.h"
#include "Report.h"
#include "SiteMapper.h"
#include "UiHooks.h"
#include "WebCheck.h"

namespace {

enum ExitStatus : int { exitClean = 0, exitBroken = 1, exitTrouble = 2 };

int fail(const std::string& message) {
  std::cerr << "sitelark-cli: " << message << '\n';
  return exitTrouble;
}

std::string hostName(const std::string& fileName) { return ReplaceChar(fileName, '\\', '/'); }

// Why ROOT cannot be read, or "" when it can.
std::string rootTrouble(const std::string& shown, const std::string& full) {
  const std::string path = hostName(full);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int error = errno;
    const std::string dir = hostName(DirPart(full));
    struct stat dirSt {};
    if (::stat(dir.c_str(), &dirSt) != 0 || !S_ISDIR(dirSt.st_mode))
      return "cannot read the directory of " + shown + ": " + std::strerror(ENOENT);
    if (::access(dir.c_str(), R_OK | X_OK) != 0)
      return "cannot read the directory of " + shown + ": " + std::strerror(errno);
    return "cannot read " + shown + ": " + std::strerror(error);
  }
  if (S_ISDIR(st.st_mode)) return shown + " is a directory; name its root page";
  if (::access(path.c_str(), R_OK) != 0)
    return "cannot read " + shown + ": " + std::strerror(errno);
  return "";
}

// Why the index cannot be written there, or "". Checked before the site is
// mapped, so that a long run does not end in a file that cannot be saved.
std::string indexTrouble(const std::string& shown, const std::string& full) {
  const std::string path = hostName(full);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return "cannot write the index " + shown + ": it is a directory";
  const std::string dir = hostName(DirPart(full));
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    return "cannot write the index " + shown + ": " + std::strerror(errno);
  return "";
}

int run(const TCliOptions& options) {
  // The core resolves a relative root page against the root of the drive; on
  // the command line a relative name means the working directory, so names
  // are made absolute here, before anything moves the current directory.
  const std::string root = FullPath(options.root);
  if (const std::string trouble = rootTrouble(options.root, root); !trouble.empty())
    return fail(trouble);
  const std::string index = options.indexFile.empty() ? "" : FullPath(options.indexFile);
  if (!index.empty())
    if (const std::string trouble = indexTrouble(options.indexFile, index); !trouble.empty())
      return fail(trouble);

  InstallMessageBoxHook([](const std::string& caption, const std::string& text) {
    std::cerr << "sitelark-cli: " << caption << ": " << text << '\n';
  });

  const auto start = std::chrono::steady_clock::now();
  TProgress progress(TProgress::Wanted());
  TSiteMapView view(options.all);
  view.SetHttpClient(std::make_shared<TCurlHttpClient>());
  view.SetRemoteCheckSettings(options.checkSettings);
  view.OnPageReading = [&progress](int read) { progress.Pages(read); };

  view.OpenRoot(root);
  if (view.Items().GetFirstNode()->StateIndex() == stBroken)
    return fail("cannot read " + options.root);
  view.Map(options.all && !options.depthGiven ? -1 : options.depth);
  if (options.check) CheckWebLinks(view, progress);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  progress.Clear();

  const std::vector<TMapError>& errors = view.Errors();
  for (const TMapError& e : errors)
    std::cerr << "sitelark-cli: " << (e.node ? ReportPageName(view, e.node) + ": " : std::string())
              << e.message << '\n';

  int status = exitClean;
  if (!index.empty()) {
    try {
      view.SaveIndex(index);
    } catch (const Exception& e) {
      status = fail(e.Message());
    }
  }

  const TTotals totals = WriteReport(std::cout, view, options.format, options.quiet,
                                     static_cast<int>(errors.size()), seconds);
  std::cout.flush();
  if (!std::cout) return fail("cannot write the report to standard output");
  if (status == exitClean && (totals.broken > 0 || totals.errors > 0)) status = exitBroken;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  TCliOptions options;
  try {
    options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const TUsageError& e) {
    return fail(std::string(e.what()) + " (see sitelark-cli --help)");
  }
  if (options.help) {
    std::cout << HelpText();
    return exitClean;
  }
  if (options.version) {
    std::cout << VersionText();
    return exitClean;
  }
  try {
    return run(options);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
