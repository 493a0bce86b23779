/*
 * Turns SVG resources into the pixmaps and icons of the window. RenderSvg does all SVG drawing and
 * registers the resources first, so callers need no setup call. An image list renders its files
 * once, when constructed, and afterwards only hands out the stored pixmaps by index. For a tree
 * node, NodePictures maps the link's values to such indexes, and ComposeNodeIcon paints the two
 * pictures they name into one pixmap.
 */
#include "Images.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>
#include <iterator>

void InitGuiResources() {
  // The static local runs the registration on the first call only; Q_INIT_RESOURCE has to stay
  // outside any namespace.
  static const bool registered = [] {
    Q_INIT_RESOURCE(main);
    return true;
  }();
  (void)registered;
}

QPixmap RenderSvg(const QString& file, const QSize& size, qreal pixelRatio) {
  InitGuiResources();
  QSvgRenderer renderer(file);
  // A missing or malformed file yields a null pixmap, not an error.
  if (!renderer.isValid()) return QPixmap();
  // Drawn at the screen's pixel density so that the pictures stay sharp.
  const qreal ratio = pixelRatio > 0 ? pixelRatio : qApp ? qApp->devicePixelRatio() : 1.0;
  // Sized in physical pixels: 16 x 16 at ratio 2 allocates 32 x 32, while painting below still
  // uses 16 x 16 coordinates.
  QPixmap pixmap(size * ratio);
  pixmap.setDevicePixelRatio(ratio);
  // A new pixmap has undefined contents until filled.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
  return pixmap;
}

TImageList::TImageList(const QStringList& files, int width, int height)
    : size_(width, height), files_(files) {
  // A file that fails to render still takes its slot, so indexes keep matching files_.
  for (const QString& file : files) pixmaps_.push_back(RenderSvg(file, size_));
}

QPixmap TImageList::Pixmap(int index) const {
  if (index < 0 || index >= Count()) return QPixmap();
  return pixmaps_[static_cast<std::size_t>(index)];
}

TImageList MakeNodeImageList() {
  // In the order of the image and state indexes of the site view.
  return TImageList(
      {
          QStringLiteral(":/images/page.svg"),
          QStringLiteral(":/images/page-open.svg"),
          QStringLiteral(":/images/web-link.svg"),
          QStringLiteral(":/images/mail-link.svg"),
          QStringLiteral(":/images/news-link.svg"),
          QStringLiteral(":/images/anchor-link.svg"),
          QStringLiteral(":/images/other-link.svg"),
          QStringLiteral(":/images/found.svg"),
          QStringLiteral(":/images/broken.svg"),
          QStringLiteral(":/images/unknown.svg"),
      },
      16, 16);
}

TImageList MakeToolImageList() {
  return TImageList(
      {
          QStringLiteral(":/images/tool-open.svg"),
          QStringLiteral(":/images/tool-save.svg"),
          QStringLiteral(":/images/tool-collapse.svg"),
          QStringLiteral(":/images/tool-clear.svg"),
          QStringLiteral(":/images/tool-check.svg"),
          QStringLiteral(":/images/tool-help.svg"),
      },
      16, 16);
}

QIcon ProgramIcon() {
  QIcon icon;
  const QString file = QStringLiteral(":/images/sitelark.svg");
  // One rendering per size, so that small icons are not scaled down from a large one.
  for (int side : {16, 32, 48, 64}) icon.addPixmap(RenderSvg(file, QSize(side, side)));
  return icon;
}

namespace {
constexpr int kStateGap = 2;  // between the state image and the kind image
}

// 34 x 16: the kind image starts at x = 18, after the state slot and the gap.
QSize NodeIconSize() { return QSize(16 + kStateGap + 16, 16); }

TNodePictures NodePictures(TLinkKind kind, bool classified, TLinkState state) {
  // In the order of TLinkKind and TLinkState.
  static constexpr int kKindImages[] = {imgPage,     imgWebLink,    imgMailLink,
                                        imgNewsLink, imgAnchorLink, imgOtherLink};
  static constexpr int kStateImages[] = {-1, stFound, stBroken, stUnknown};
  // A link state added without an entry here stops the build; the order is not checked.
  static_assert(std::size(kStateImages) == kLinkStateCount);
  TNodePictures pictures;
  pictures.state = kStateImages[static_cast<std::size_t>(state)];
  pictures.image = kKindImages[static_cast<std::size_t>(kind)];
  // A classified page gets image 0 and selected image 1; other nodes look the same either way.
  pictures.selectedImage = kind == TLinkKind::Page && classified ? imgPageSelected : pictures.image;
  return pictures;
}

QPixmap ComposeNodeIcon(const TImageList& images, int state, int image) {
  const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
  const QSize size = NodeIconSize();
  QPixmap pixmap(size * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  // The state slot stays reserved when there is no state, so that the kind
  // images of siblings line up.
  const QPixmap stateImage = images.Pixmap(state);
  // A state of -1 comes back from Pixmap as null and leaves the slot transparent.
  if (!stateImage.isNull()) painter.drawPixmap(0, 0, stateImage);
  const QPixmap kindImage = images.Pixmap(image);
  if (!kindImage.isNull()) painter.drawPixmap(16 + kStateGap, 0, kindImage);
  return pixmap;
}
