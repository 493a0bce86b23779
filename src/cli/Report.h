// The report on standard output: one record per link of the mapped tree, with
// the page and line that hold it, then the totals; as text, json or csv.
#pragma once

#include <ostream>

#include "Options.h"
#include "SiteMapView.h"

struct TTotals {
  int pages = 0;       // pages read
  int links = 0;       // visible links below the root
  int broken = 0;      // of them marked broken
  int unverified = 0;  // web links whose check proved nothing
  int errors = 0;      // pages not read to their end
  double seconds = 0;  // mapping and check
};

// Links are the visible nodes below the root, in tree order. Pages are named
// relative to the directory of the root page; links by their node text, web
// links by the address the check requests (URL notation), with the reason of
// their outcome once checked. The text format lists only broken and unverified
// links; quiet leaves out every link record. Returns the totals it wrote.
TTotals WriteReport(std::ostream& out, const TSiteMapView& view, TReportFormat format, bool quiet,
                    int errors, double seconds);

// text fit for one line of a terminal: line feed, carriage return and tab as
// \n, \r and \t, every other control character (C0, DEL, C1) as \xHH.
// Text without them comes out unchanged.
std::string Printable(const std::string& text);

// The name of a page as the report shows it.
std::string ReportPageName(const TSiteMapView& view, const TTreeNode* page);
