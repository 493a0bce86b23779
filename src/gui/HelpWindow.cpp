#include "HelpWindow.h"

#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "Images.h"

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
  resize(520, 460);
}

void THelpWindow::ShowTopic(const QString& topic) {
  QUrl url = DocumentUrl();
  url.setFragment(topic);
  browser_->setSource(url);
  browser_->scrollToAnchor(topic);
  show();
  raise();
  activateWindow();
}
