// The links of a page as a browser reads them: which attributes of which
// elements name another resource, read by TWebTokenizer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "CssTokenizer.h"
#include "Streams.h"
#include "WebTokenizer.h"

class TLinkExtractor : private TWebTokenSink {
 public:
  struct TLink {
    std::string_view element;    // lower-cased tag name, such as "a" or "img"
    std::string_view attribute;  // lower-cased attribute name, such as "href" or "xlink:href"
    std::string_view value;      // as decoded, neither trimmed nor resolved; empty when tooLong
    std::int64_t line = 0;       // where the attribute name begins (1-based line,
    std::int64_t column = 0;     // 1-based byte offset in the line)
    bool tooLong = false;        // the value was longer than TWebTokenizer::MaxValueLength
    bool inTemplate = false;     // inside a <template>'s content, which is not the document
    bool styleSheet = false;     // names a style sheet: <link rel=stylesheet> or an @import
  };

  // Every link in document order: a srcset gives one link per candidate, a
  // refresh its URL part; "base" "href" comes too, so the caller can change the
  // base of the links after it. A sheet's url() and @import, in <style>
  // (element "style", no attribute, where the url begins) or in a style
  // attribute (where the attribute begins), come as links too. Views are
  // valid only during the call.
  std::function<void(const TLink&)> OnLink;
  // Every id value and every <a name> value: the page's anchors. Those inside
  // a <template>'s content are none: a browser cannot scroll to them.
  std::function<void(std::string_view)> OnAnchor;

  TLinkExtractor();
  // Reads the whole page from the stream's position.
  void Read(TStream& stream);
  // A stream failure ended the page early; the links before it were reported.
  bool ReadFailed() const { return tokenizer_.ReadFailed(); }
  std::string FailureMessage() const { return tokenizer_.FailureMessage(); }

 private:
  void Tag(const TWebTag& tag) override;
  void StyleText(std::string_view text, std::int64_t line, std::int64_t column) override;
  void htmlLinks(const TWebTag& tag);
  void foreignTag(const TWebTag& tag);
  void report(std::string_view element, const TWebAttribute& a, std::string_view value,
              bool styleSheet = false);
  void reportStyle(std::string_view element, const TWebAttribute& a);
  void reportSrcset(std::string_view element, const TWebAttribute& a);
  void reportRefresh(const TWebAttribute& a);
  void updateForeign();

  TWebTokenizer tokenizer_;
  TCssTokenizer css_;
  // Where the sheet being read stands: "style" text or a style attribute.
  std::string_view cssElement_, cssAttribute_;
  const TWebAttribute* cssAt_ = nullptr;  // null: each url where it begins
  // Open svg and math elements, innermost last: tags inside them are foreign
  // content until the matching end tag or an HTML element that breaks out.
  std::vector<std::string> foreign_;
  std::size_t foreignDepth_ = 0;  // used entries of foreign_, whose strings are reused
  bool svg_ = false;              // the outermost foreign element is svg (not math)
  // Open <template> elements, innermost last: the foreign depth each began
  // at, which its end tag returns to.
  std::vector<std::size_t> templates_;
};

// True when the first bytes of a file, after a byte order mark and white
// space, begin with "<!doctype html" or "<html" (any case), followed by white
// space, ">" or the end of the bytes given.
bool LooksLikeHtml(std::string_view firstBytes);
