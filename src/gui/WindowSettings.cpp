#include "WindowSettings.h"

#include <QMainWindow>
#include <QSettings>
#include <algorithm>

#include "LinkFilter.h"
#include "RuleSets.h"
#include "twWebView.h"

namespace {

// The keys of the settings file, in one place.
const QString kRuleSet = QStringLiteral("rules/set");
const QString kFragments = QStringLiteral("rules/checkFragments");
const QString kExcludes = QStringLiteral("check/exclude");
const QString kIncludes = QStringLiteral("check/include");
const QString kTimeout = QStringLiteral("check/timeoutSeconds");
const QString kHostJobs = QStringLiteral("check/requestsPerHost");
const QString kParallel = QStringLiteral("check/requestsInAll");
const QString kFollowChanges = QStringLiteral("view/followChanges");
const QString kRecentSites = QStringLiteral("recentSites");
const QString kGeometry = QStringLiteral("window/geometry");
const QString kState = QStringLiteral("window/state");
// The frame as the window manager drew it: restoreGeometry alone may take the
// inner rectangle for the outer one before the window is shown.
const QString kFrame = QStringLiteral("window/frame");

// The longest a request may take, and the most requests at once: beyond these
// a number is a slip of the keyboard.
constexpr int kMaxTimeoutSeconds = 3600;
constexpr int kMaxRequests = 256;

std::vector<std::string> toStrings(const QStringList& list) {
  std::vector<std::string> out;
  for (const QString& s : list) out.push_back(s.toStdString());
  return out;
}

QString patternError(const QStringList& patterns, const QString& what) {
  for (const QString& p : patterns) {
    const std::string why = FilterPatternError(p.toStdString());
    if (!why.empty())
      return QStringLiteral("The %1 pattern \"%2\" is not a valid regular expression: %3.")
          .arg(what, p, QString::fromStdString(why));
  }
  return {};
}

QString countError(int value, int most, const QString& what) {
  if (value >= 1 && value <= most) return {};
  return QStringLiteral("%1 must be from 1 to %2.").arg(what).arg(most);
}

}  // namespace

QString SettingsError(const TWindowSettings& s) {
  if (!FindRuleSet(s.ruleSet.toStdString()))
    return QStringLiteral("There are no rules named \"%1\".").arg(s.ruleSet);
  if (QString e = patternError(s.excludes, QStringLiteral("exclude")); !e.isEmpty()) return e;
  if (QString e = patternError(s.includes, QStringLiteral("include")); !e.isEmpty()) return e;
  if (s.timeoutSeconds < 1 || s.timeoutSeconds > kMaxTimeoutSeconds)
    return QStringLiteral("The time-out must be from 1 to %1 seconds.").arg(kMaxTimeoutSeconds);
  if (QString e = countError(s.hostJobs, kMaxRequests, QStringLiteral("Requests per host"));
      !e.isEmpty())
    return e;
  return countError(s.maxParallel, kMaxRequests, QStringLiteral("Requests in all"));
}

TWindowSettings LoadWindowSettings() {
  const QSettings store;
  const TWindowSettings defaults;
  TWindowSettings s;
  s.ruleSet = store.value(kRuleSet, defaults.ruleSet).toString();
  s.checkFragments = store.value(kFragments, defaults.checkFragments).toBool();
  s.excludes = store.value(kExcludes).toStringList();
  s.includes = store.value(kIncludes).toStringList();
  s.timeoutSeconds = store.value(kTimeout, defaults.timeoutSeconds).toInt();
  s.hostJobs = store.value(kHostJobs, defaults.hostJobs).toInt();
  s.maxParallel = store.value(kParallel, defaults.maxParallel).toInt();
  // A file edited by hand (or by another version) must not stop the window.
  return SettingsError(s).isEmpty() ? s : defaults;
}

void SaveWindowSettings(const TWindowSettings& s) {
  QSettings store;
  store.setValue(kRuleSet, s.ruleSet);
  store.setValue(kFragments, s.checkFragments);
  store.setValue(kExcludes, s.excludes);
  store.setValue(kIncludes, s.includes);
  store.setValue(kTimeout, s.timeoutSeconds);
  store.setValue(kHostJobs, s.hostJobs);
  store.setValue(kParallel, s.maxParallel);
}

std::unique_ptr<TLinkRules> MakeRules(const TWindowSettings& settings) {
  const TRuleSet* rules = FindRuleSet(settings.ruleSet.toStdString());
  if (!rules) rules = FindRuleSet("classic");
  TWebRulesOptions options;
  options.checkFragments = settings.checkFragments;
  return rules->make(options);
}

bool RulesDiffer(const TWindowSettings& a, const TWindowSettings& b) {
  return a.ruleSet != b.ruleSet || a.checkFragments != b.checkFragments;
}

TRemoteCheckSettings CheckSettingsFrom(const TWindowSettings& settings, TRemoteCheckSettings base) {
  // One request, its connection included, as the command line's --timeout.
  base.requestTimeoutMs = settings.timeoutSeconds * 1000;
  base.connectTimeoutMs = std::min(base.connectTimeoutMs, base.requestTimeoutMs);
  base.hostJobs = settings.hostJobs;
  base.maxParallel = settings.maxParallel;
  return base;
}

std::function<bool(const TTreeNode*)> CheckSkipFrom(const TWindowSettings& settings,
                                                    const TWebView& view) {
  if (settings.excludes.isEmpty() && settings.includes.isEmpty()) return nullptr;
  const auto filter = std::make_shared<const TLinkFilter>(
      toStrings(settings.excludes), toStrings(settings.includes), std::vector<std::string>());
  // Matched as the command line matches a web link: as written and where it leads.
  return [filter, &view](const TTreeNode* node) {
    const std::string target =
        view.LinkRules().ResolvedAddress(node).value_or(view.ShownTarget(node));
    return filter->Excludes(view.ShownLink(node), target);
  };
}

bool LoadFollowChanges() { return QSettings().value(kFollowChanges, true).toBool(); }

void SaveFollowChanges(bool on) { QSettings().setValue(kFollowChanges, on); }

QStringList LoadRecentSites() { return QSettings().value(kRecentSites).toStringList(); }

void SaveRecentSites(const QStringList& sites) { QSettings().setValue(kRecentSites, sites); }

void SaveWindowPlace(const QMainWindow& window) {
  QSettings store;
  store.setValue(kGeometry, window.saveGeometry());
  store.setValue(kState, window.saveState());
  store.setValue(kFrame, window.frameGeometry());
}

std::optional<QRect> RestoreWindowPlace(QMainWindow& window) {
  const QSettings store;
  window.restoreState(store.value(kState).toByteArray());
  const QByteArray geometry = store.value(kGeometry).toByteArray();
  const QRect frame = store.value(kFrame).toRect();
  // Qt refuses a geometry saved on a screen of another width (another scale
  // factor, say): the frame is then fitted to the screen as it is now.
  const bool restored = !geometry.isEmpty() && window.restoreGeometry(geometry);
  if (frame.isEmpty() || (restored && (window.isMaximized() || window.isFullScreen()))) return {};
  return frame;
}
