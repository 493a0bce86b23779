/*
 * Turns the command line into either a text with an exit status or a main window with its page
 * opened. StartUp settles bad options, help, version and surplus page names first and returns
 * before a window exists. Otherwise it builds the window, gives its web view an HTTP client and
 * passes the one page name through StartPage. AsksOnlyForText scans the same arguments without the
 * parser and creates nothing.
 */
#include "StartUp.h"

#include <QCommandLineParser>
#include <QDir>
#include <QUrl>

#include "Aboutdlg.h"
#include "Application.h"
#include "CurlHttpClient.h"
#include "Main.h"
#include "twWebView.h"

namespace {

QString versionText() {
#ifdef SITELARK_VERSION
  const QString version = VersionStringFrom(SITELARK_VERSION);
#else
  const QString version;
#endif
  // With no version the title stands alone, without a trailing space.
  return version.isEmpty() ? ApplicationTitle() : ApplicationTitle() + QLatin1Char(' ') + version;
}

}  // namespace

QString StartPage(const QString& argument, const QString& workingDir, QString* message) {
  const QString lower = argument.toLower();
  if (lower.startsWith(QStringLiteral("http://")) || lower.startsWith(QStringLiteral("https://"))) {
    *message = QStringLiteral(
                   "Sitelark maps a site kept on a local disk and cannot open a web address as "
                   "its root page yet:\n%1\n\nOpen the site's root page from its folder instead.")
                   .arg(argument);
    return {};
  }
  QString file = argument;
  if (lower.startsWith(QStringLiteral("file:"))) file = QUrl(argument).toLocalFile();
  // An absolute name ignores workingDir; ../b/index.html from /srv/a becomes
  // /srv/a/../b/index.html and then /srv/b/index.html.
  return QDir::cleanPath(QDir(workingDir).absoluteFilePath(file));
}

bool AsksOnlyForText(const QStringList& arguments) {
  for (const QString& a : arguments.mid(1)) {
    // Names after -- are pages, so a file called -h there is no request for help.
    if (a == QStringLiteral("--")) break;
    for (const char* option : {"-h", "-?", "--help", "--help-all", "-v", "--version"})
      if (a == QLatin1String(option)) return true;
  }
  return false;
}

TStartUp StartUp(const QStringList& arguments, const QString& workingDir) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Maps a web site on a local disk and checks its links."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  parser.addPositionalArgument(
      QStringLiteral("page"),
      QStringLiteral("the root page to open: an HTML file (or its file: URL)"),
      QStringLiteral("[FILE|URL]"));
  TStartUp result;
  // parse, unlike process, reports an error to the caller instead of ending the program.
  if (!parser.parse(arguments)) {
    result.output = parser.errorText() + QLatin1Char('\n');
    result.exitCode = 2;
    return result;
  }
  if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
    result.output = parser.helpText();
    return result;
  }
  if (parser.isSet(version)) {
    result.output = versionText() + QLatin1Char('\n');
    return result;
  }
  const QStringList pages = parser.positionalArguments();
  if (pages.size() > 1) {
    result.output = QStringLiteral("Name one page to open, not %1.\n").arg(pages.size());
    result.exitCode = 2;
    return result;
  }

  result.window = std::make_unique<TMainForm>();
  result.window->WebView1()->SetHttpClient(std::make_shared<TCurlHttpClient>());
  if (pages.isEmpty()) return result;
  const QString page = StartPage(pages.constFirst(), workingDir, &result.message);
  // An empty page means StartPage has put the reason in result.message; the window is returned all
  // the same.
  if (!page.isEmpty()) {
    TMainForm* window = result.window.get();
    RunCommand([&] { window->OpenDroppedPage(page); });
  }
  return result;
}
