// What a node's link is and leads to, as the window's commands hand it on: to
// the desktop's opener (Edit, Open in Browser) and to the clipboard (Copy Link,
// Copy Target).
#pragma once

#include <QString>
#include <QUrl>
#include <string>

class TTreeNode;
class TWebView;

// What Edit hands to the desktop's opener for a node's text: web, mail and other
// links in link notation; anything else a local file, a relative name taken
// against the core's current directory (and a "#name" part kept as the page's
// fragment). An empty text gives an empty address.
QUrl EditTarget(const std::string& text);

// The address a node leads to for the desktop: the resolved URL where the rules
// resolved one (a local page as a file: URL), else the text as Edit takes it.
QUrl NodeUrl(const TWebView& view, const TTreeNode& node);

// The resolved target for people: a local file's path, or the URL as NodeUrl
// gives it ("" when there is none).
QString NodeTargetText(const TWebView& view, const TTreeNode& node);

// The link as its page wrote it, as the rules show it to every front end.
QString LinkAsWritten(const TWebView& view, const TTreeNode& node);
