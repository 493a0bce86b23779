/*
 * Builds and paints a fixed-size dialog with a logo, caption and value rows, an address that opens
 * on a click, and an OK button. The constructor places the parts by pixel and installs the dialog
 * as event filter on all of them but the logo. From then on eventFilter switches the pointer
 * between hand and arrow, narrows labels when they are shown and pairs press and release into a
 * click. fHandShown_ remembers whether the hand is set, so that the destructor can take it back.
 */
#include "Twabout.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QUrl>
#include <utility>

#include "Images.h"
#include "ScreenFit.h"

// The logo lives in a static library, so its resource must be pulled in by hand.
static void initAboutResources() { Q_INIT_RESOURCE(about); }

namespace {

// Rows stand 13 pixels apart, at 142, 155, 168 and 181, so labels 15 high overlap the next row by
// 2. Captions end at 6 + 57 = 63, 7 short of the values, which may reach 70 + 247 = 317 in a panel
// 321 wide.
constexpr int kLabelHeight = 15;
constexpr int kCaptionLeft = 6;
constexpr int kCaptionWidth = 57;
constexpr int kValueLeft = 70;
constexpr int kValueWidth = 247;

QFont pixelFont(const QString& family, int pixels, bool bold = false) {
  QFont font(family);
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// The box was laid out for Arial. Where the font that stands in for it runs wider,
// a fixed-size label narrows its text a little rather than cutting it off.
void narrowToFit(QLabel* label) {
  QFont font = label->font();
  // Tries the widest first and keeps the first that fits. If widths scaled exactly, a text of 280
  // pixels in a label of 247 would measure 266 at 95, 252 at 90 and 238 at 85, and stay there. A
  // text too wide even at 75 keeps 75 and is cut.
  for (int stretch : {100, 95, 90, 85, 80, 75}) {
    font.setStretch(stretch);
    if (QFontMetrics(font).horizontalAdvance(label->text()) <= label->width()) break;
  }
  label->setFont(font);
}

QLabel* makeLabel(QWidget* panel, const char* name, const QString& text, int left, int top,
                  int width, bool caption) {
  auto* label = new QLabel(text, panel);
  label->setObjectName(QLatin1String(name));
  label->setTextFormat(Qt::PlainText);
  label->setGeometry(left, top, width, kLabelHeight);
  label->setFont(pixelFont(QStringLiteral("Arial"), 11, caption));
  label->setAlignment((caption ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
  return label;
}

QPixmap renderLogo(const QSize& size, qreal pixelRatio) {
  return RenderSvg(QStringLiteral(":/about/logo.svg"), size, pixelRatio);
}

// The box sets the pointer of the whole application as one value, the way the
// screen cursor works elsewhere in the program: the hand, or no override at all.
void showHandPointer(bool hand) {
  if (hand) {
    // Pointer moves call this over and over; changing the top override instead of pushing another
    // keeps the stack from growing with each move.
    if (QGuiApplication::overrideCursor() != nullptr) {
      QGuiApplication::changeOverrideCursor(Qt::PointingHandCursor);
    } else {
      QGuiApplication::setOverrideCursor(Qt::PointingHandCursor);
    }
  } else {
    while (QGuiApplication::overrideCursor() != nullptr) QGuiApplication::restoreOverrideCursor();
  }
}

}  // namespace

void TtwAboutBox::TBevelPanel::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  const QColor light = palette().color(QPalette::Light);
  const QColor shadow = palette().color(QPalette::Dark);
  // Outer ring lowered (shadow at top left), inner ring raised (light at top left).
  auto ring = [&painter](QRect r, const QColor& topLeft, const QColor& bottomRight) {
    // The top right and bottom left corners belong to both pairs of lines; the second colour is
    // drawn last and takes them.
    painter.setPen(topLeft);
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(bottomRight);
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
  };
  ring(rect(), shadow, light);
  ring(rect().adjusted(1, 1, -1, -1), light, shadow);
}

void TtwAboutBox::TGlyphButton::paintEvent(QPaintEvent* /*event*/) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  painter.drawControl(QStyle::CE_PushButtonBevel, option);

  QRect content = rect();
  if (option.state & (QStyle::State_Sunken | QStyle::State_On)) {
    content.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                      style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
  }
  const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
  int textLeft = content.left();
  if (!icon().isNull()) {
    const QSize glyph = iconSize();
    // On the 77 by 27 OK button, not pressed, the 16 pixel glyph covers x 2 to 17 and starts at y
    // 13 - 8 + 1 = 6; the caption is centred in the 59 pixels from x 18 on.
    const QRect glyphRect(content.left() + margin, content.center().y() - glyph.height() / 2 + 1,
                          glyph.width(), glyph.height());
    icon().paint(&painter, glyphRect, Qt::AlignCenter, mode);
    textLeft = glyphRect.right() + 1;
  }
  const QRect textRect(textLeft, content.top(), content.right() - textLeft + 1, content.height());
  style()->drawItemText(&painter, textRect, Qt::AlignCenter | Qt::TextShowMnemonic, palette(),
                        isEnabled(), text(), QPalette::ButtonText);
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}

TtwAboutBox::TtwAboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  // Must come before renderLogo below, which reads the logo from this resource.
  initAboutResources();
  setWindowTitle(QStringLiteral("About"));
  setFixedSize(336, 235);
  setFont(pixelFont(QStringLiteral("Arial"), 12));

  Panel1 = new TBevelPanel(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(8, 4, 321, 198);

  OKButton = new TGlyphButton(QStringLiteral("OK"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setGeometry(129, 206, 77, 27);
  OKButton->setFont(pixelFont(QStringLiteral("MS Sans Serif"), 11, true));
  OKButton->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton, nullptr, OKButton));
  OKButton->setIconSize(QSize(16, 16));
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

  Copyright =
      makeLabel(Panel1, "Copyright", QStringLiteral("1998"), kValueLeft, 155, kValueWidth, false);
  ProductName = makeLabel(Panel1, "ProductName", QStringLiteral("Product Name"), kValueLeft, 142,
                          kValueWidth, false);
  Label1 =
      makeLabel(Panel1, "Label1", QStringLiteral("Name:"), kCaptionLeft, 142, kCaptionWidth, true);
  Label2 =
      makeLabel(Panel1, "Label2", QStringLiteral("Build:"), kCaptionLeft, 168, kCaptionWidth, true);
  Label3 = makeLabel(Panel1, "Label3", QStringLiteral("Copyright:"), kCaptionLeft, 155,
                     kCaptionWidth, true);
  TimeStamp = makeLabel(Panel1, "TimeStamp", QStringLiteral("Time Stamp"), kValueLeft, 168,
                        kValueWidth, false);
  // Width 0 lasts only until SetWebPageText below sizes the label. The underline is set before
  // that call, as the size hint depends on the label's font.
  WebPage = makeLabel(Panel1, "WebPage", QString(), kValueLeft, 181, 0, false);
  QFont link = WebPage->font();
  link.setUnderline(true);
  WebPage->setFont(link);
  QPalette linkPalette = WebPage->palette();
  linkPalette.setColor(QPalette::WindowText, Qt::blue);
  WebPage->setPalette(linkPalette);
  SetWebPageText(QStringLiteral(SITELARK_WEB_PAGE));

  Image1 = new QLabel(Panel1);
  Image1->setObjectName(QStringLiteral("Image1"));
  const QSize logoSize(294, 134);
  // The logo's 134 pixels from y 8 end at 142, where the first row of labels begins.
  Image1->setPixmap(renderLogo(logoSize, devicePixelRatio()));
  Image1->setGeometry(QRect(QPoint(13, 8), logoSize));

  // Every part but the logo reports pointer moves, even with no button down.
  setMouseTracking(true);
  for (QWidget* part :
       {static_cast<QWidget*>(Panel1), static_cast<QWidget*>(OKButton),
        static_cast<QWidget*>(Copyright), static_cast<QWidget*>(ProductName),
        static_cast<QWidget*>(Label1), static_cast<QWidget*>(Label2), static_cast<QWidget*>(Label3),
        static_cast<QWidget*>(TimeStamp), static_cast<QWidget*>(WebPage)}) {
    // Without tracking, a widget gets moves only while a button is held, and the hand would not
    // appear on hovering.
    part->setMouseTracking(true);
    part->installEventFilter(this);
  }

  OKButton->setFocus();
  if (QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen()) {
    // Centred on the screen, title bar and all.
    QRect wanted = rect();
    wanted.moveCenter(screen->availableGeometry().center());
    FitToScreen(this, wanted);
  }
}

TtwAboutBox::~TtwAboutBox() {
  // A box closed with the pointer on the address must not leave the hand behind.
  if (fHandShown_) showHandPointer(false);
}

void TtwAboutBox::SetWebPageText(const QString& address) {
  WebPage->setText(address);
  // Clicks and the hand work over the label's rectangle, so it is cut to the text and the empty
  // space right of the address stays inactive.
  WebPage->resize(WebPage->sizeHint());
}

void TtwAboutBox::WebPageClick() {
  QDesktopServices::openUrl(QUrl::fromUserInput(WebPage->text()));
}

void TtwAboutBox::WebPageMouseMove() {
  showHandPointer(true);
  fHandShown_ = true;
}

void TtwAboutBox::FormMouseMove() {
  showHandPointer(false);
  fHandShown_ = false;
}

bool TtwAboutBox::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    // Returning true ends the move here, so neither the part nor the dialog's mouseMoveEvent sees
    // it.
    case QEvent::MouseMove:
      if (watched == WebPage) {
        WebPageMouseMove();
      } else {
        FormMouseMove();
      }
      // The button still needs its moves to follow a press.
      return watched != OKButton;
    case QEvent::Show:
      // Done at showing time, so texts set after construction are measured too. The address label
      // is left out, as it already has the width of its text.
      if (auto* label = qobject_cast<QLabel*>(watched); label != nullptr && label != WebPage) {
        narrowToFit(label);
      }
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
      if (watched == WebPage) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return true;
        // A click is a press and a release both on the address.
        if (event->type() == QEvent::MouseButtonPress) {
          // Qt sends the release to the label that took the press even when the pointer has left
          // it, hence the rectangle test below. The exchange clears the flag on a left release, so
          // one press serves one click at most.
          fWebPagePressed_ = true;
        } else if (std::exchange(fWebPagePressed_, false) &&
                   WebPage->rect().contains(mouse->position().toPoint())) {
          WebPageClick();
        }
        return true;
      }
      break;
    default:
      break;
  }
  return QDialog::eventFilter(watched, event);
}

void TtwAboutBox::mouseMoveEvent(QMouseEvent* event) {
  // Reached for moves over the bare dialog around the parts, which the filter does not watch.
  FormMouseMove();
  QDialog::mouseMoveEvent(event);
}
