#include "CoolBar.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {
constexpr int kGripWidth = 9;  // the band's gripper, left of its text
}

QPixmap TCoolBar::Background() {
  // Drawn once from a fixed seed, so the texture looks the same on every run.
  static const QPixmap texture = [] {
    QImage image(128, 60, QImage::Format_RGB32);
    quint32 seed = 0x5eed1a7bu;
    auto next = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return seed >> 24;
    };
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const quint32 r = next();
        int grey = 0xd4;
        if (r < 20)
          grey = 0xc0;
        else if (r < 40)
          grey = 0xe4;
        else if (r < 44)
          grey = 0xb4;
        image.setPixel(x, y, qRgb(grey, grey, grey));
      }
    return QPixmap::fromImage(image);
  }();
  return texture;
}

TCoolBar::TCoolBar(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(1, 2, 1, 2);
  layout_->setSpacing(4);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QLabel* TCoolBar::AddBand(QWidget* control, int minHeight, const QString& text) {
  auto* band = new QWidget(this);
  band->setMinimumHeight(minHeight);
  auto* row = new QHBoxLayout(band);
  row->setContentsMargins(kGripWidth, 0, 0, 0);
  row->setSpacing(4);
  QLabel* label = nullptr;
  if (!text.isEmpty()) {
    label = new QLabel(text, band);
    label->setBuddy(control);
    row->addWidget(label);
  }
  control->setParent(band);
  // The control grows up to its maximum width; the band's rest stays empty.
  row->addWidget(control, 1);
  row->addStretch(0);
  layout_->addWidget(band);
  bands_.push_back(band);
  return label;
}

void TCoolBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawTiledPixmap(rect(), Background());
  const QColor light(Qt::white);
  const QColor dark(0x80, 0x80, 0x80);
  // An etched line between bands and along the bottom, a gripper on each band.
  for (std::size_t i = 0; i < bands_.size(); ++i) {
    const QRect r = bands_[i]->geometry();
    const int x = r.left() + 3;
    painter.setPen(light);
    painter.drawLine(x, r.top() + 1, x, r.bottom() - 1);
    painter.setPen(dark);
    painter.drawLine(x + 1, r.top() + 1, x + 1, r.bottom() - 1);
    painter.setPen(light);
    painter.drawLine(x + 3, r.top() + 1, x + 3, r.bottom() - 1);
    painter.setPen(dark);
    painter.drawLine(x + 4, r.top() + 1, x + 4, r.bottom() - 1);
    const int y = r.bottom() + 2;
    painter.setPen(dark);
    painter.drawLine(0, y, width(), y);
    painter.setPen(light);
    painter.drawLine(0, y + 1, width(), y + 1);
  }
}
