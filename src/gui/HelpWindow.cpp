#include "HelpWindow.h"

#include <QAction>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "Images.h"
#include "ScreenFit.h"

QUrl THelpWindow::DocumentUrl() { return QUrl(QStringLiteral("qrc:/help/Sitelark.htm")); }

THelpWindow::THelpWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), browser_(new QTextBrowser) {
  InitGuiResources();
  setWindowTitle(QStringLiteral("Sitelark Help"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  // Links within the document move the view; links out of it go to the desktop.
  browser_->setOpenExternalLinks(true);
  // Ctrl+W closes the window, as it closes a document window elsewhere.
  auto* closeAction = new QAction(this);
  closeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
  connect(closeAction, &QAction::triggered, this, &QWidget::close);
  addAction(closeAction);
  resize(520, 460);
}

void THelpWindow::ShowTopic(const QString& topic) {
  QUrl url = DocumentUrl();
  url.setFragment(topic);
  browser_->setSource(url);
  browser_->scrollToAnchor(topic);
  if (!placed_) {
    placed_ = true;
    // Its size where the screen has room, centred over it, title bar included.
    const QScreen* where = screen();
    const QRect available = where ? where->availableGeometry() : QRect();
    QRect wanted(QPoint(), QSize(520, 460));
    wanted.moveCenter(available.center());
    FitToScreen(this, wanted);
  }
  show();
  raise();
  activateWindow();
}
