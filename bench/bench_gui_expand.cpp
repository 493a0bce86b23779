// How long the window stops answering while it expands a large site: (a) a root
// page of many links opened under the web rules (Python's contents.html), (b)
// "*" (expand all) on the root of a generated site. A 10 ms timer runs
// throughout; the longest gap between its ticks is the longest time the window
// could not answer. Also the resident memory at the start, after the work and
// after Clear. Run by hand (see README.md):
//   QT_QPA_PLATFORM=offscreen bench_gui_expand open PAGE [web|classic]
//   QT_QPA_PLATFORM=offscreen bench_gui_expand all PAGE [web|classic]
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "../tests/gui/TestSettingsDir.h"
#include "Main.h"
#include "SiteTreeModel.h"
#include "SiteTreeView.h"
#include "StallMeter.h"
#include "twWebView.h"

namespace {

long residentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096 / (1024 * 1024);
}

// Whether the window still works in the background (a build without
// background work has none).
template <typename Form>
bool busy(Form& form) {
  if constexpr (requires { form.ExpansionRunning(); })
    return form.ExpansionRunning();
  else
    return false;
}

template <typename Form>
void waitIdle(Form& form) {
  while (busy(form)) QTest::qWait(5);
}

}  // namespace

int main(int argc, char** argv) {
  const TTestSettingsDir settings;  // the window as on a first run
  QApplication app(argc, argv);
  if (argc < 3 || (std::strcmp(argv[1], "open") != 0 && std::strcmp(argv[1], "all") != 0)) {
    std::fprintf(stderr, "usage: bench_gui_expand open|all PAGE [web|classic [panel]]\n");
    return 2;
  }
  const bool all = std::strcmp(argv[1], "all") == 0;
  const QString page = QString::fromLocal8Bit(argv[2]);
  const bool web = argc > 3 && std::strcmp(argv[3], "web") == 0;

  TMainForm form;
  form.openWithDesktop = [](const QUrl&) {};
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 1;
  if (web) form.WebLinkRulesItem()->trigger();  // no root yet: nothing opens
  if (argc > 4 && std::strcmp(argv[4], "panel") == 0) form.BrokenLinksItem()->trigger();
  QTest::qWait(50);
  const long startMb = residentMb();
  StallMeter meter;

  meter.reset();
  QElapsedTimer clock;
  clock.start();
  QTimer::singleShot(0, &form, [&] { form.OpenSite(page); });
  QTest::qWait(20);
  waitIdle(form);
  const qint64 openMs = clock.elapsed();
  const qint64 openStall = meter.longest();
  std::printf("open: %lld ms, longest stall %lld ms, %d nodes, %d visible\n",
              static_cast<long long>(openMs), static_cast<long long>(openStall),
              form.WebView1()->Items().Count(), form.WebView1()->VisibleCount());

  if (all) {
    meter.reset();
    clock.restart();
    QTimer::singleShot(0, &form,
                       [&] { form.SiteView()->ExpandBranchByUser(form.SiteModel()->index(0, 0)); });
    QTest::qWait(20);
    waitIdle(form);
    const qint64 allMs = clock.elapsed();
    std::printf("expand all: %lld ms, longest stall %lld ms, %ld ticks, %d nodes, %d visible\n",
                static_cast<long long>(allMs), static_cast<long long>(meter.longest()),
                meter.ticks(), form.WebView1()->Items().Count(), form.WebView1()->VisibleCount());
  }
  const long workMb = residentMb();
  form.Clear1()->trigger();
  QTest::qWait(200);
  std::printf("resident: start %ld MB, after the work %ld MB, after Clear %ld MB\n", startMb,
              workMb, residentMb());
  return 0;
}
