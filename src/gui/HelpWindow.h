// The help window: shows the built-in help document "Sitelark" at a topic;
// Ctrl+W closes it.
#pragma once

#include <QWidget>

class QTextBrowser;

class THelpWindow : public QWidget {
  Q_OBJECT

 public:
  explicit THelpWindow(QWidget* parent = nullptr);

  // Shows the document at the anchor named topic and brings the window up.
  void ShowTopic(const QString& topic);
  QTextBrowser* Browser() const { return browser_; }

  // The help document as built in.
  static QUrl DocumentUrl();

 private:
  QTextBrowser* browser_;
  bool placed_ = false;
};
