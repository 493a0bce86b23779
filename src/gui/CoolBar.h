// A cool bar: bands on rows of their own over a tiled background, each band with
// a gripper at its left, an optional text and one control.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <vector>

class QLabel;
class QVBoxLayout;

class TCoolBar : public QWidget {
  Q_OBJECT

 public:
  explicit TCoolBar(QWidget* parent = nullptr);

  // Adds a band on a new row holding control; text shows at the band's left.
  // Returns the band's text label (null without text).
  QLabel* AddBand(QWidget* control, int minHeight, const QString& text = {});
  int BandCount() const { return static_cast<int>(bands_.size()); }
  QWidget* Band(int index) const { return bands_.at(static_cast<std::size_t>(index)); }

  // The tiled background: a light grey speckled texture of 128 x 60 pixels.
  static QPixmap Background();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* layout_;
  std::vector<QWidget*> bands_;
};
