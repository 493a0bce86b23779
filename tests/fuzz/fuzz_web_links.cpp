// Differential: the links TLinkExtractor reads must be the links gumbo, an
// independent HTML parser, reads from the same bytes. Compared: the set of
// href values of <a> and <link> and of src values of <img>, <script> and
// <iframe>, as (element, attribute, value).
//
// gumbo builds a tree, and a tree builder does more than a tokenizer: it
// clones formatting elements such as <a> (hence sets, not lists), drops start
// tags inside <select> and <frameset>, renames <image> to <img>, and moves
// svg and math content into foreign elements. Inputs with those tags are left
// out, and so are inputs that are not valid UTF-8, hold control characters or
// noncharacters, or start with a UTF-16 byte order mark (gumbo replaces those
// characters with U+FFFD, where the standard keeps them, and reads no UTF-16).
//
// The extractor must also give the same links however its stream splits reads.
#include <gumbo.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>

#include "LinkExtractor.h"
#include "Streams.h"

namespace {

using Link = std::tuple<std::string, std::string, std::string>;

bool Compared(std::string_view element, std::string_view attribute) {
  if (attribute == "href") return element == "a" || element == "link";
  if (attribute == "src") return element == "img" || element == "script" || element == "iframe";
  return false;
}

class ChunkStream : public TStringStream {
 public:
  ChunkStream(std::string text, std::size_t chunk)
      : TStringStream(std::move(text)), chunk_(chunk) {}
  std::size_t Read(void* buffer, std::size_t count) override {
    return TStringStream::Read(buffer, std::min(count, chunk_));
  }

 private:
  std::size_t chunk_;
};

std::set<Link> Ours(const std::string& text, std::size_t chunk) {
  std::set<Link> links;
  TLinkExtractor x;
  x.OnLink = [&](const TLinkExtractor::TLink& l) {
    if (Compared(l.element, l.attribute) && !l.tooLong)
      links.emplace(std::string(l.element), std::string(l.attribute), std::string(l.value));
  };
  ChunkStream stream(text, chunk);
  x.Read(stream);
  return links;
}

void Collect(const GumboNode* node, std::set<Link>& links) {
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
  const GumboElement& e = node->v.element;
  const char* name = gumbo_normalized_tagname(e.tag);
  for (const char* attribute : {"href", "src"}) {
    if (!Compared(name, attribute)) continue;
    if (const GumboAttribute* a = gumbo_get_attribute(&e.attributes, attribute))
      links.emplace(name, attribute, a->value);
  }
  for (unsigned i = 0; i < e.children.length; ++i)
    Collect(static_cast<const GumboNode*>(e.children.data[i]), links);
}

std::set<Link> Gumbos(const std::string& text) {
  std::set<Link> links;
  GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, text.data(), text.size());
  Collect(out->root, links);
  gumbo_destroy_output(&kGumboDefaultOptions, out);
  return links;
}

bool GumboReadsAsIs(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    // gumbo also replaces controls and noncharacters, which the standard
    // keeps, and drops a NUL in an attribute name, where the standard (and
    // html5lib) make it U+FFFD: "<a \0href=x>" has no href.
    bool control = (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\f' && cp != '\r') ||
                   (cp >= 0x7F && cp <= 0x9F);
    bool nonCharacter = (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
    if (control || nonCharacter) return false;
    i += n;
  }
  return true;
}

bool LeftOut(const std::string& text) {
  if (text.size() >= 2 &&
      ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF')))
    return true;
  if (!GumboReadsAsIs(text)) return true;
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  for (const char* tag : {"<svg", "<math", "<select", "<frameset", "<image"})
    if (lower.find(tag) != std::string::npos) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::set<Link> ours = Ours(text, 1 << 16);
  if (Ours(text, 1) != ours || Ours(text, 5) != ours) __builtin_trap();
  if (LeftOut(text)) return 0;
  if (ours != Gumbos(text)) __builtin_trap();
  return 0;
}
