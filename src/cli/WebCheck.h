// The remote check of the mapped tree, driven from here so that the progress
// line can follow each answer as it comes in.
#pragma once

#include "Progress.h"
#include "twWebView.h"

// Checks the visible web links of view, as the Check command does.
void CheckWebLinks(TWebView& view, TProgress& progress);
