#include "LinkExtractor.h"

#include <algorithm>
#include <array>

#include "AsciiText.h"

namespace {

template <std::size_t N>
const TWebAttribute* find(const TWebTag& tag, const char (&name)[N]) {
  for (const TWebAttribute& a : tag.attributes)
    if (NameIs(a.name, name)) return &a;
  return nullptr;
}

template <std::size_t... N>
bool oneOf(std::string_view name, const char (&... names)[N]) {
  return (NameIs(name, names) || ...);
}

// The HTML start tags that end foreign content where they appear.
bool breaksOut(const TWebTag& tag) {
  static constexpr std::array<std::string_view, 44> kNames = {
      "b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
      "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
      "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
      "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
      "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var"};
  if (std::find(kNames.begin(), kNames.end(), tag.name) != kNames.end()) return true;
  return NameIs(tag.name, "font") && (find(tag, "color") || find(tag, "face") || find(tag, "size"));
}

// Elements of svg and math whose content is HTML again.
bool integrationPoint(std::string_view name) {
  return oneOf(name, "foreignobject", "desc", "title", "mi", "mo", "mn", "ms", "mtext",
               "annotation-xml");
}

constexpr std::size_t kMaxForeignDepth = 512;

// A <link> whose rel holds the token "stylesheet" (a list of tokens split at
// white space, in any case) names a sheet.
bool linksStyleSheet(const TWebTag& tag) {
  const TWebAttribute* rel = find(tag, "rel");
  if (!rel) return false;
  std::string_view s = rel->value;
  for (std::size_t pos = 0; pos < s.size();) {
    while (pos < s.size() && IsAsciiSpace(s[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < s.size() && !IsAsciiSpace(s[pos])) ++pos;
    if (SameIgnoringCase(s.substr(start, pos - start), "stylesheet")) return true;
  }
  return false;
}

}  // namespace

TLinkExtractor::TLinkExtractor() : tokenizer_(*this) {
  css_.OnUrl = [this](const TCssUrl& url) {
    // Kept to the length of an attribute's value, and flagged past it.
    const bool tooLong = url.value.size() > TWebTokenizer::kMaxValueLength;
    TLink link{cssElement_, cssAttribute_, tooLong ? std::string_view() : url.value,
               url.line,    url.column,    tooLong};
    link.styleSheet = url.import;
    if (cssAt_) {
      link.line = cssAt_->line;
      link.column = cssAt_->column;
    }
    OnLink(link);
  };
}

void TLinkExtractor::Read(TStream& stream) {
  foreignDepth_ = 0;
  templates_.clear();
  // A reader of ids alone skips the sheets.
  tokenizer_.SetStyleText(static_cast<bool>(OnLink));
  tokenizer_.Read(stream);
}

void TLinkExtractor::StyleText(std::string_view text, std::int64_t line, std::int64_t column) {
  if (!OnLink) return;
  cssElement_ = "style";
  cssAttribute_ = {};
  cssAt_ = nullptr;
  css_.Read(text, line, column);
}

// A style attribute's url() links; its value is decoded, so they are placed
// where the attribute begins, as every attribute's links are.
void TLinkExtractor::reportStyle(std::string_view element, const TWebAttribute& a) {
  // No url( and no @: nothing to name (the common case, at memchr speed).
  if (!OnLink || a.tooLong ||
      (a.value.find('(') == std::string_view::npos && a.value.find('@') == std::string_view::npos))
    return;
  cssElement_ = element;
  cssAttribute_ = a.name;
  cssAt_ = &a;
  css_.Read(a.value);
}

void TLinkExtractor::updateForeign() {
  tokenizer_.SetForeignContent(foreignDepth_ > 0 && !integrationPoint(foreign_[foreignDepth_ - 1]));
}

void TLinkExtractor::Tag(const TWebTag& tag) {
  if (tag.endTag) {
    // Close the innermost open foreign element of that name, and all inside
    // it; inside a template only the ones opened in it.
    const std::size_t lowest = templates_.empty() ? 0 : templates_.back();
    for (std::size_t i = foreignDepth_; i > lowest; --i) {
      if (foreign_[i - 1] == tag.name) {
        foreignDepth_ = i - 1;
        updateForeign();
        return;
      }
    }
    if (!templates_.empty() && NameIs(tag.name, "template")) {
      // It closes the template and any foreign content it still holds.
      foreignDepth_ = lowest;
      templates_.pop_back();
      updateForeign();
    }
    return;
  }
  bool inForeign = foreignDepth_ > 0 && !integrationPoint(foreign_[foreignDepth_ - 1]);
  if (inForeign && breaksOut(tag)) {
    foreignDepth_ = templates_.empty() ? 0 : templates_.back();
    updateForeign();
    inForeign = false;
  }
  if (!inForeign && (NameIs(tag.name, "svg") || NameIs(tag.name, "math"))) {
    if (foreignDepth_ == 0) svg_ = NameIs(tag.name, "svg");
    inForeign = true;
  }
  if (inForeign)
    foreignTag(tag);
  else
    htmlLinks(tag);
  // The template element is in the document; its content is not.
  const bool inTemplate = !templates_.empty();
  if (!inForeign && NameIs(tag.name, "template")) templates_.push_back(foreignDepth_);
  for (const TWebAttribute& a : tag.attributes)
    if (OnAnchor && !inTemplate && !a.tooLong && !a.value.empty() &&
        (NameIs(a.name, "id") || (NameIs(a.name, "name") && NameIs(tag.name, "a") && !inForeign)))
      OnAnchor(a.value);
}

void TLinkExtractor::foreignTag(const TWebTag& tag) {
  const bool svg = svg_ || NameIs(tag.name, "svg");
  for (const TWebAttribute& a : tag.attributes) {
    if (svg && (NameIs(a.name, "href") || NameIs(a.name, "xlink:href")))
      report(tag.name, a, a.value);
    else if (NameIs(a.name, "style"))  // styled as HTML is, in svg and math alike
      reportStyle(tag.name, a);
  }
  if (!tag.selfClosing && foreignDepth_ < kMaxForeignDepth) {
    if (foreign_.size() <= foreignDepth_) foreign_.emplace_back();
    foreign_[foreignDepth_++].assign(tag.name);
  }
  updateForeign();
}

void TLinkExtractor::htmlLinks(const TWebTag& tag) {
  std::string_view e = tag.name;
  for (const TWebAttribute& a : tag.attributes) {
    std::string_view n = a.name;
    if (NameIs(n, "href")) {
      if (oneOf(e, "a", "area", "base"))
        report(e, a, a.value);
      else if (NameIs(e, "link"))
        report(e, a, a.value, linksStyleSheet(tag));
    } else if (NameIs(n, "style")) {
      reportStyle(e, a);
    } else if (NameIs(n, "src")) {
      if (oneOf(e, "img", "script", "iframe", "frame", "embed", "source", "track", "audio",
                "video")) {
        report(e, a, a.value);
      } else if (NameIs(e, "input")) {
        const TWebAttribute* type = find(tag, "type");
        if (type && SameIgnoringCase(type->value, "image")) report(e, a, a.value);
      }
    } else if (NameIs(n, "srcset")) {
      if (NameIs(e, "img") || NameIs(e, "source")) reportSrcset(e, a);
    } else if (NameIs(n, "poster")) {
      if (NameIs(e, "video")) report(e, a, a.value);
    } else if (NameIs(n, "data")) {
      if (NameIs(e, "object")) report(e, a, a.value);
    } else if (NameIs(n, "cite")) {
      if (oneOf(e, "blockquote", "q", "ins", "del")) report(e, a, a.value);
    } else if (NameIs(n, "content") && NameIs(e, "meta")) {
      const TWebAttribute* equiv = find(tag, "http-equiv");
      if (equiv && SameIgnoringCase(equiv->value, "refresh")) reportRefresh(a);
    }
  }
}

void TLinkExtractor::report(std::string_view element, const TWebAttribute& a,
                            std::string_view value, bool styleSheet) {
  if (!OnLink) return;
  TLink link{element,
             a.name,
             a.tooLong ? std::string_view() : value,
             a.line,
             a.column,
             a.tooLong,
             !templates_.empty()};
  link.styleSheet = styleSheet;
  OnLink(link);
}

// The standard's srcset parsing, as far as it finds the candidates' URLs: a
// candidate whose descriptors are not valid is still reported, since its URL
// is one the author wrote.
void TLinkExtractor::reportSrcset(std::string_view element, const TWebAttribute& a) {
  if (a.tooLong) return report(element, a, {});
  std::string_view s = a.value;
  std::size_t pos = 0;
  for (;;) {
    while (pos < s.size() && (IsAsciiSpace(s[pos]) || s[pos] == ',')) ++pos;
    if (pos >= s.size()) return;
    std::size_t start = pos;
    while (pos < s.size() && !IsAsciiSpace(s[pos])) ++pos;
    std::string_view url = s.substr(start, pos - start);
    if (!url.empty() && url.back() == ',') {
      while (!url.empty() && url.back() == ',') url.remove_suffix(1);
    } else {
      // Descriptors run to a comma outside parentheses, or the end.
      enum { inDescriptor, inParens, afterDescriptor } state = inDescriptor;
      while (pos < s.size() && IsAsciiSpace(s[pos])) ++pos;
      for (bool done = false; !done && pos < s.size(); ++pos) {
        char c = s[pos];
        switch (state) {
          case inDescriptor:
            if (IsAsciiSpace(c))
              state = afterDescriptor;
            else if (c == ',')
              done = true;
            else if (c == '(')
              state = inParens;
            break;
          case inParens:
            if (c == ')') state = inDescriptor;
            break;
          case afterDescriptor:
            if (!IsAsciiSpace(c)) {
              state = inDescriptor;
              --pos;  // read c again in the descriptor
            }
            break;
        }
      }
    }
    if (!url.empty()) report(element, a, url);
  }
}

// The standard's refresh parsing: "5; url='next.html'" gives next.html. A
// content without a URL part (a page that reloads itself) gives no link.
void TLinkExtractor::reportRefresh(const TWebAttribute& a) {
  if (a.tooLong) return report("meta", a, {});
  std::string_view s = a.value;
  std::size_t pos = 0;
  auto skipSpace = [&] {
    while (pos < s.size() && IsAsciiSpace(s[pos])) ++pos;
  };
  auto at = [&](char lower) { return pos < s.size() && LowerChar(s[pos]) == lower; };
  skipSpace();
  std::size_t digits = pos;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
  if (pos == digits && !at('.')) return;
  while (pos < s.size() && ((s[pos] >= '0' && s[pos] <= '9') || s[pos] == '.')) ++pos;
  if (pos < s.size()) {
    if (s[pos] != ';' && s[pos] != ',' && !IsAsciiSpace(s[pos])) return;
    skipSpace();
    if (at(';') || at(',')) ++pos;
    skipSpace();
  }
  if (pos >= s.size()) return;
  std::string_view url = s.substr(pos);
  bool parse = false;
  if (at('u')) {
    ++pos;
    if (at('r')) {
      ++pos;
      if (at('l')) {
        ++pos;
        skipSpace();
        if (at('=')) {
          ++pos;
          skipSpace();
        } else {
          parse = true;
        }
      } else {
        parse = true;
      }
    } else {
      parse = true;
    }
  }
  if (!parse) {
    char quote = 0;
    if (at('\'') || at('"')) quote = s[pos++];
    url = s.substr(pos);
    if (quote) url = url.substr(0, url.find(quote));
  }
  report("meta", a, url);
}

bool LooksLikeHtml(std::string_view firstBytes) {
  // A UTF-16 page is looked at through the low bytes of its ASCII characters.
  std::string ascii;
  std::string_view s = firstBytes;
  auto u = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() >= 2 && ((u(0) == 0xFF && u(1) == 0xFE) || (u(0) == 0xFE && u(1) == 0xFF))) {
    bool little = u(0) == 0xFF;
    for (std::size_t i = 2; i + 1 < s.size(); i += 2) {
      unsigned unit = little ? (u(i) | (u(i + 1) << 8)) : ((u(i) << 8) | u(i + 1));
      ascii += unit < 0x80 ? static_cast<char>(unit) : '\x80';
    }
    s = ascii;
  } else if (s.size() >= 3 && u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF) {
    s.remove_prefix(3);
  }
  std::size_t pos = 0;
  while (pos < s.size() && IsAsciiSpace(s[pos])) ++pos;
  auto take = [&](std::string_view word) {
    if (s.size() - pos < word.size() || !SameIgnoringCase(s.substr(pos, word.size()), word))
      return false;
    pos += word.size();
    return true;
  };
  auto ends = [&] { return pos == s.size() || IsAsciiSpace(s[pos]) || s[pos] == '>'; };
  if (take("<html")) return ends();
  if (!take("<!doctype")) return false;
  std::size_t before = pos;
  while (pos < s.size() && IsAsciiSpace(s[pos])) ++pos;
  if (pos == before && pos < s.size()) return false;
  return pos == s.size() || (take("html") && ends());
}
