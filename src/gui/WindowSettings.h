// What the window keeps between runs in the user's settings (QSettings, named
// by the application object): the rules and check settings the Preferences
// dialog edits, the recent sites of the address box, and the window's place,
// size and panels.
#pragma once

#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "RemoteCheckSettings.h"

class QMainWindow;
class TLinkRules;
class TTreeNode;
class TWebView;

struct TWindowSettings {
  QString ruleSet = QStringLiteral("classic");  // a name of RuleSets()
  // Web links Check leaves alone, and those it takes all the same: RE2
  // patterns matched anywhere in a link as written or in its address, as the
  // command line's --exclude and --include match them.
  QStringList excludes;
  QStringList includes;
  bool checkFragments = true;  // web rules: a #fragment must name an anchor
  int timeoutSeconds = TRemoteCheckSettings{}.requestTimeoutMs / 1000;  // one request
  int hostJobs = TRemoteCheckSettings{}.hostJobs;        // requests at once to one host
  int maxParallel = TRemoteCheckSettings{}.maxParallel;  // requests at once in all

  bool operator==(const TWindowSettings&) const = default;
};

// Why the settings cannot be taken, in words for the user; "" when they can.
QString SettingsError(const TWindowSettings& settings);

// The settings as last saved; the defaults for what is missing or not valid.
TWindowSettings LoadWindowSettings();
void SaveWindowSettings(const TWindowSettings& settings);

// The rules these settings choose, with their options.
std::unique_ptr<TLinkRules> MakeRules(const TWindowSettings& settings);
// Whether going from one to the other needs the pages read again.
bool RulesDiffer(const TWindowSettings& a, const TWindowSettings& b);
// base with the time-out and the limits of the settings.
TRemoteCheckSettings CheckSettingsFrom(const TWindowSettings& settings,
                                       TRemoteCheckSettings base = {});
// Which web links of view Check passes over by the patterns; null when none
// apply. The settings must be valid.
std::function<bool(const TTreeNode*)> CheckSkipFrom(const TWindowSettings& settings,
                                                    const TWebView& view);

// View > Follow Changes: on unless the user turned it off.
bool LoadFollowChanges();
void SaveFollowChanges(bool on);

// The address box's history, in its order.
QStringList LoadRecentSites();
void SaveRecentSites(const QStringList& sites);

// The window's geometry (place, size, maximized) and the state of its dock
// panels, saved when it closes. Restoring gives the outer rectangle the frame
// had, for the window to be fitted to the screen as it is now (also when Qt
// refuses the geometry of a screen that changed); none when nothing was saved
// or the window is restored maximized.
void SaveWindowPlace(const QMainWindow& window);
std::optional<QRect> RestoreWindowPlace(QMainWindow& window);
