// The about dialog component: a window holds one and shows the about box through
// Execute, with the product name and version, a copyright line, the build time and
// the maker's web address.
#pragma once

#include <QObject>
#include <QString>

class TAboutDlg : public QObject {
  Q_OBJECT

 public:
  // Lives as long as its owner, the window it sits on.
  explicit TAboutDlg(QObject* owner);

  // Product name at the start of the name line.
  QString Title() const { return fTitle_; }
  void SetTitle(const QString& value) { fTitle_ = value; }
  // Year (or other text) at the start of the copyright line.
  QString Copyright() const { return fCopyright_; }
  void SetCopyright(const QString& value) { fCopyright_ = value; }
  // The address the box shows and opens when clicked.
  QString WebPage() const { return fWebPage_; }
  void SetWebPage(const QString& value) { fWebPage_ = value; }

  // True only while the component is edited in a form designer.
  bool Designing() const { return fDesigning_; }
  void SetDesigning(bool designing) { fDesigning_ = designing; }

  // Shows the about box modally; true when it was closed with OK (or Enter),
  // false for Escape or the window's close control.
  // A new box is made for every call and destroyed before it returns.
  virtual bool Execute();

  // The product version compiled into the program, or "" when the build has none.
  QString GetVersionString() const;
  // The program file's last-write time as the user's locale writes it.
  QString GetBuildTime() const;

 private:
  QString fTitle_;
  QString fCopyright_;
  QString fWebPage_;
  bool fDesigning_ = false;
};

// The version text for a compiled-in version (null when the build carries none).
QString VersionStringFrom(const char* compiledIn);
// A file's last-write time, local and at two-second resolution: the short date,
// then a blank and the long time unless the time is 00:00:00; "" when the file's
// time cannot be read.
QString FileBuildTime(const QString& fileName);
