// The pictures of the main window, drawn as SVG and built in as resources: the
// node and state images of the site view, the tool button images and the
// program's icon.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QStringList>
#include <vector>

#include "LinkVerdict.h"

// Indexes of the node image list: images 0 to 6 show a link's kind, 7 to 9 its
// state.
enum : int {
  imgPage = 0,
  imgPageSelected = 1,
  imgWebLink = 2,
  imgMailLink = 3,
  imgNewsLink = 4,
  imgAnchorLink = 5,
  imgOtherLink = 6,
  stFound = 7,
  stBroken = 8,
  stUnknown = 9,
};

// The images that show a node: its state image (-1: none), its kind image
// and the kind image while it is selected.
struct TNodePictures {
  int state = -1;
  int image = imgPage;
  int selectedImage = imgPage;
};
// The one table from a link's values to the pictures. A page that no rule
// has classified yet shows the closed folder also while selected.
TNodePictures NodePictures(TLinkKind kind, bool classified, TLinkState state);

// Registers the pictures and the help document built into the library (a
// static library registers its resources only when asked). Safe to call again.
void InitGuiResources();

// A fixed list of same-sized images, addressed by index.
class TImageList {
 public:
  // files: resource paths of SVG pictures, rendered at width x height.
  TImageList(const QStringList& files, int width, int height);

  int Count() const { return static_cast<int>(pixmaps_.size()); }
  QSize Size() const { return size_; }
  // The image at index, or a null pixmap for an index outside the list.
  QPixmap Pixmap(int index) const;
  QIcon Icon(int index) const { return QIcon(Pixmap(index)); }
  const QString& FileName(int index) const { return files_.at(index); }

 private:
  QSize size_;
  QStringList files_;
  std::vector<QPixmap> pixmaps_;
};

// The ten node and state images (imgPage .. stUnknown), 16 x 16.
TImageList MakeNodeImageList();
// The six tool button images: open, save, collapse, clear, check, help; 16 x 16.
TImageList MakeToolImageList();
// The program's icon.
QIcon ProgramIcon();
// A site tree node's picture: its state image (none for a state of -1) to the
// left of its kind image, as a tree with state images draws them.
QSize NodeIconSize();
QPixmap ComposeNodeIcon(const TImageList& images, int state, int image);
// Renders an SVG resource at the given size in device-independent pixels, at
// the given pixel density (the application's when 0).
QPixmap RenderSvg(const QString& file, const QSize& size, qreal pixelRatio = 0);
