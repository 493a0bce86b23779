// How long the window stops answering while it opens a page of 5,000 links and
// checks 1,700 of them against a loopback server, with the Broken Links panel
// open. A 10 ms timer runs throughout; the longest gap between its ticks is the
// longest time the window could not answer. Run by hand (see README.md):
//   QT_QPA_PLATFORM=offscreen bench_gui_responsiveness [ROUNDS]
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "../tests/core/TestHttpServer.h"
#include "../tests/gui/TestSettingsDir.h"
#include "BrokenLinksModel.h"
#include "BrokenLinksPanel.h"
#include "CurlHttpClient.h"
#include "Main.h"
#include "StallMeter.h"
#include "twWebView.h"

namespace {

bool writeFile(const QString& name, const std::string& text) {
  QFile file(name);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return file.write(text.data(), static_cast<qint64>(text.size())) ==
         static_cast<qint64>(text.size());
}

// 5,000 links: 1,700 web links (one in five answered 404), 2,000 links to 50
// local pages, 300 to missing pages, 1,000 in-page anchors.
QString writeSite(const QTemporaryDir& dir, TestHttpServer& server) {
  for (int i = 0; i < 50; ++i)
    writeFile(dir.filePath(QStringLiteral("p%1.htm").arg(i)),
              "<HTML><BODY><A HREF=\"index.htm\">home</A> <A HREF=\"p" + std::to_string(i + 1) +
                  ".htm\">next</A></BODY></HTML>\n");
  std::string page = "<HTML><BODY>\n";
  for (int i = 0; i < 1700; ++i) {
    const std::string path =
        i % 5 == 0 ? "/gone.htm?" + std::to_string(i) : "/slow/" + std::to_string(i) + ".htm";
    page += "<P><A HREF=\"" + server.Url(path) + "\">web</A></P>\n";
  }
  for (int i = 0; i < 2000; ++i)
    page += "<P><A HREF=\"p" + std::to_string(i % 50) + ".htm\">p</A>\n";
  for (int i = 0; i < 300; ++i) page += "<P><A HREF=\"gone" + std::to_string(i) + ".htm\">g</A>\n";
  for (int i = 0; i < 1000; ++i) page += "<P><A HREF=\"#s" + std::to_string(i) + "\">s</A>\n";
  page += "</BODY></HTML>\n";
  const QString index = dir.filePath(QStringLiteral("index.htm"));
  writeFile(index, page);
  return index;
}

}  // namespace

int main(int argc, char** argv) {
  const TTestSettingsDir settings;  // the window as on a first run
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  TestHttpServer server;
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  const QString index = writeSite(dir, server);

  std::printf("round  open_ms  open_stall_ms  check_ms  check_stall_ms  panel_rows\n");
  qint64 worstOpen = 0;
  qint64 worstCheck = 0;
  for (int round = 1; round <= rounds; ++round) {
    TMainForm form;
    form.openWithDesktop = [](const QUrl&) {};
    // The program hands its window the client at start-up; here the bench does.
    form.WebView1()->SetHttpClient(std::make_shared<TCurlHttpClient>());
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return 1;
    form.BrokenLinksItem()->trigger();
    StallMeter meter;

    meter.reset();
    QElapsedTimer openClock;
    openClock.start();
    QTimer::singleShot(0, &form, [&] { form.OpenSite(index); });
    QTest::qWait(20);
    // The open reads the root's pages in the background, then the panel and
    // the view catch up.
    while (form.ExpansionRunning()) QTest::qWait(5);
    const qint64 openDoneMs = openClock.elapsed();
    QTest::qWait(200);
    const qint64 openStall = meter.longest();

    meter.reset();
    QElapsedTimer check;
    check.start();
    form.CheckLinks1()->trigger();
    while (form.WebView1()->RemoteCheckRunning()) QTest::qWait(5);
    const qint64 checkMs = check.elapsed();
    QTest::qWait(50);
    const qint64 checkStall = meter.longest();

    form.BrokenLinksPanel()->Model()->Flush();
    std::printf("%5d  %7lld  %13lld  %8lld  %14lld  %10d\n", round,
                static_cast<long long>(openDoneMs), static_cast<long long>(openStall),
                static_cast<long long>(checkMs), static_cast<long long>(checkStall),
                form.BrokenLinksPanel()->Model()->rowCount());
    worstOpen = std::max(worstOpen, openStall);
    worstCheck = std::max(worstCheck, checkStall);
  }
  std::printf("longest stall: open %lld ms, check %lld ms (goal < 100 ms)\n",
              static_cast<long long>(worstOpen), static_cast<long long>(worstCheck));
  return 0;
}
