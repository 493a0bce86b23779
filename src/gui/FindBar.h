// The find bar above the site view: a text box whose words narrow the tree's
// rows as they are typed, a "Broken only" toggle, and a close button. Escape
// closes it and the tree shows every row again.
#pragma once

#include <QWidget>

class QCheckBox;
class QLineEdit;
class QToolButton;
class TFindFilter;
class TSiteTreeView;

class TFindBar : public QWidget {
  Q_OBJECT

 public:
  TFindBar(TSiteTreeView* view, QWidget* parent = nullptr);

  // Shows the bar with its text selected, and filters by what it holds.
  void Open();
  // Hides the bar; every row shows again and the tree has the focus.
  void CloseBar();

  QLineEdit* TextBox() const { return text_; }
  QCheckBox* BrokenOnly() const { return brokenOnly_; }
  QToolButton* CloseButton() const { return close_; }
  TFindFilter* Filter() const { return filter_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TSiteTreeView* view_;
  TFindFilter* filter_;
  QLineEdit* text_;
  QCheckBox* brokenOnly_;
  QToolButton* close_;
};
