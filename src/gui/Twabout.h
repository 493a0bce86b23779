// The about box itself. TAboutDlg makes one per showing, fills in its texts and
// destroys it when the box closes.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

class TtwAboutBox : public QDialog {
  Q_OBJECT

 public:
  // A panel drawn with a raised inner and a lowered outer bevel.
  class TBevelPanel : public QFrame {
   public:
    using QFrame::QFrame;

   protected:
    void paintEvent(QPaintEvent* event) override;
  };

  // A push button whose glyph sits a fixed margin from the left edge, with the
  // caption centred in the space right of it.
  class TGlyphButton : public QPushButton {
   public:
    using QPushButton::QPushButton;
    int margin = 2;

   protected:
    void paintEvent(QPaintEvent* event) override;
  };

  explicit TtwAboutBox(QWidget* parent = nullptr);
  ~TtwAboutBox() override;

  TBevelPanel* Panel1;
  TGlyphButton* OKButton;
  QLabel* Copyright;
  QLabel* ProductName;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* TimeStamp;
  QLabel* WebPage;
  QLabel* Image1;

  // Sets the address line; the label takes the width of its text.
  void SetWebPageText(const QString& address);

 public slots:
  // Opens the address with the desktop's opener; the box stays open.
  void WebPageClick();
  // The pointer over the address becomes the pointing hand...
  void WebPageMouseMove();
  // ...and over the rest of the box (but the logo) the default arrow again.
  void FormMouseMove();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  bool fHandShown_ = false;
  bool fWebPagePressed_ = false;
};
