// The report on standard output: one record per link of the mapped tree, with
// the page, line and column that hold it, then the totals; in the format asked.
#pragma once

#include <ostream>
#include <span>

#include "ReportWriter.h"
#include "SiteMapView.h"

// Links are the visible nodes below the root, in tree order. Pages are named
// relative to the directory of the root page; links by their node text, web
// links by the address the check requests (URL notation), with the reason of
// their outcome once checked. Links the view's filter leaves out are only
// counted. The text, github and markdown formats list only broken and
// unverified links; quiet leaves out every link record. Every writer is given
// the same records from one walk of the tree. Returns the totals.
TTotals WriteReport(std::span<TReportWriter* const> writers, const TSiteMapView& view, int errors,
                    double seconds);

// The name of a page as the report shows it.
std::string ReportPageName(const TSiteMapView& view, const TTreeNode* page);

// The texts a record shows, kept for as long as it is read.
struct TRecordTexts {
  std::string page;      // as the report names the page that holds the link
  std::string pageFile;  // in the host's notation
  std::string link;
  std::string target;
  std::string verdict;
};
// The record WriteReport gives a link (a node below the root that the filter
// does not leave out), its texts in texts; the page's two names must be set.
TLinkRecord LinkRecordOf(const TSiteMapView& view, const TTreeNode* node, TRecordTexts& texts);
