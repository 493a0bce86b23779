#include "Sitemap.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr char kSitemapNamespace[] = "http://www.sitemaps.org/schemas/sitemap/0.9";
constexpr char kTooLarge[] = "larger than 50 MB";
static_assert(kMaxSitemapBytes == 50 * 1024 * 1024, "the message names the bound");

bool isGzip(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
         static_cast<unsigned char>(bytes[1]) == 0x8B;
}

// The gzip data unpacked, at most kMaxSitemapBytes of it: the buffer grows
// with what comes out, so a small file that unpacks to gigabytes costs no
// more than the bound. Members in a row are unpacked one after the other.
std::string gunzip(std::string_view bytes, std::string& error) {
  std::string out;
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) {
    error = "cannot unpack the gzip data";
    return out;
  }
  std::size_t used = 0;
  auto feed = [&] {
    if (z.avail_in == 0 && !bytes.empty()) {
      const std::size_t n = std::min<std::size_t>(bytes.size(), UINT_MAX);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
      z.avail_in = static_cast<uInt>(n);
      bytes.remove_prefix(n);
    }
  };
  for (;;) {
    feed();
    if (used == out.size()) {
      if (out.size() == kMaxSitemapBytes) {
        // Full: one byte more says whether the data goes on.
        unsigned char probe;
        z.next_out = &probe;
        z.avail_out = 1;
        const int ret = inflate(&z, Z_NO_FLUSH);
        if (z.avail_out == 0 || (ret == Z_STREAM_END && (z.avail_in > 0 || !bytes.empty())))
          error = std::string(kTooLarge) + " unpacked: read up to that";
        break;
      }
      out.resize(std::min(kMaxSitemapBytes, std::max<std::size_t>(64 * 1024, out.size() * 2)));
    }
    z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    z.avail_out = static_cast<uInt>(out.size() - used);
    const int ret = inflate(&z, Z_NO_FLUSH);
    used = out.size() - z.avail_out;
    if (ret == Z_STREAM_END) {
      // Another member goes on; anything else after one (zeros a server
      // padded with) is no data.
      feed();
      if (z.avail_in < 2 || !isGzip({reinterpret_cast<const char*>(z.next_in), 2})) break;
      if (inflateReset(&z) != Z_OK) break;
      continue;
    }
    if (ret == Z_BUF_ERROR && z.avail_out > 0) {
      error = "the gzip data ends early";
      break;
    }
    if (ret != Z_OK && ret != Z_BUF_ERROR) {
      error = std::string("the gzip data is damaged") + (z.msg ? std::string(": ") + z.msg : "");
      break;
    }
  }
  inflateEnd(&z);
  out.resize(used);
  return out;
}

// Where each start tag stands, in document order: the reader names elements,
// not their places, so the text is walked beside it, one start tag for each
// element it reports. Comments, CDATA, processing instructions, the DOCTYPE
// and end tags are stepped over. The walk trusts the parser for the rest: what
// it reports is well-formed up to there.
class TTagPlaces {
 public:
  explicit TTagPlaces(std::string_view text) : text_(text) {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") lineStart_ = pos_ = 3;  // a mark is no column
  }

  // The next start tag's line and 1-based byte column; false when there is none.
  bool Next(std::int64_t& line, std::int64_t& column) {
    for (;;) {
      const std::size_t lt = text_.find('<', pos_);
      if (lt == std::string_view::npos) return false;
      moveTo(lt);
      const std::string_view at = text_.substr(lt);
      if (at.substr(0, 4) == "<!--") {
        moveTo(past(lt + 4, "-->"));
      } else if (at.substr(0, 9) == "<![CDATA[") {
        moveTo(past(lt + 9, "]]>"));
      } else if (at.substr(0, 2) == "<?") {
        moveTo(past(lt + 2, "?>"));
      } else if (at.substr(0, 2) == "<!") {
        moveTo(pastDeclaration(lt + 2));
      } else if (at.substr(0, 2) == "</") {
        moveTo(past(lt + 2, ">"));
      } else {
        line = line_;
        column = static_cast<std::int64_t>(lt - lineStart_) + 1;
        moveTo(pastTag(lt + 1));
        return true;
      }
    }
  }

 private:
  std::size_t past(std::size_t from, std::string_view end) const {
    const std::size_t at = text_.find(end, from);
    return at == std::string_view::npos ? text_.size() : at + end.size();
  }
  // Past the ">" that closes a tag: one in a quoted value does not.
  std::size_t pastTag(std::size_t from) const {
    char quote = 0;
    for (std::size_t i = from; i < text_.size(); ++i) {
      const char c = text_[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return i + 1;
      }
    }
    return text_.size();
  }
  // Past a DOCTYPE with its internal subset, whose declarations, quoted
  // values and comments hold ">" of their own.
  std::size_t pastDeclaration(std::size_t from) const {
    int depth = 0;
    char quote = 0;
    for (std::size_t i = from; i < text_.size(); ++i) {
      const char c = text_[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (text_.substr(i, 4) == "<!--") {
        i = past(i + 4, "-->") - 1;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']') {
        --depth;
      } else if (c == '>' && depth <= 0) {
        return i + 1;
      }
    }
    return text_.size();
  }
  // Moves on to to, counting the line ends passed: LF, CR LF and a lone CR.
  void moveTo(std::size_t to) {
    for (std::size_t i = pos_; i < to; ++i) {
      const char c = text_[i];
      if (c == '\n' || (c == '\r' && (i + 1 == text_.size() || text_[i + 1] != '\n'))) {
        ++line_;
        lineStart_ = i + 1;
      }
    }
    pos_ = to;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::int64_t line_ = 1;
  std::size_t lineStart_ = 0;
};

std::string_view trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool named(const xmlChar* name, const char* expected) {
  return name && std::strcmp(reinterpret_cast<const char*>(name), expected) == 0;
}

// What the parser's events build: the sitemap, and where the reading stands.
struct TSitemapReading {
  TSitemapReading(std::string_view text, TSitemap& sitemap) : places(text), out(sitemap) {}
  xmlParserCtxtPtr parser = nullptr;
  TTagPlaces places;
  TSitemap& out;
  std::string xmlError;
  int depth = 0;               // of the element the next start tag opens
  const char* item = nullptr;  // "url" or "sitemap", once the root is known
  bool inItem = false;
  bool inLoc = false;
  TSitemapEntry entry;
};

void startElement(void* user, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                  int, const xmlChar**, int, int, const xmlChar**) {
  auto& r = *static_cast<TSitemapReading*>(user);
  std::int64_t line = 0;
  std::int64_t column = 0;
  if (!r.places.Next(line, column)) line = xmlSAX2GetLineNumber(r.parser);
  const bool ours = uri == nullptr || named(uri, kSitemapNamespace);
  const int depth = r.depth++;
  if (depth == 0) {
    if (ours && named(localName, "urlset")) {
      r.item = "url";
    } else if (ours && named(localName, "sitemapindex")) {
      r.item = "sitemap";
      r.out.index = true;
    } else {
      std::string name = reinterpret_cast<const char*>(localName);
      if (prefix) name = reinterpret_cast<const char*>(prefix) + (":" + name);
      r.out.error = "not a sitemap: the root element is <" + name + ">";
      xmlStopParser(r.parser);
    }
  } else if (depth == 1) {
    r.inItem = ours && named(localName, r.item);
  } else if (depth == 2 && r.inItem && ours && named(localName, "loc")) {
    r.inLoc = true;
    r.entry = TSitemapEntry{{}, line, column};
  }
}

void endElement(void* user, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto& r = *static_cast<TSitemapReading*>(user);
  const int depth = --r.depth;
  if (depth == 2 && r.inLoc) {
    r.inLoc = false;
    const std::string_view location = trimmed(r.entry.location);
    if (!location.empty()) {  // an empty <loc/> names nothing
      r.entry.location = std::string(location);
      r.out.entries.push_back(std::move(r.entry));
    }
  } else if (depth == 1) {
    r.inItem = false;
  }
}

void text(void* user, const xmlChar* chars, int length) {
  auto& r = *static_cast<TSitemapReading*>(user);
  if (r.inLoc) r.entry.location.append(reinterpret_cast<const char*>(chars), length);
}

// The first error the parser meets, with its line.
void keepFirstError(void* user, xmlErrorPtr e) {
  std::string& error = static_cast<TSitemapReading*>(user)->xmlError;
  if (!error.empty() || !e || e->level < XML_ERR_ERROR) return;
  std::string message = e->message ? e->message : "malformed";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  error = "not well-formed XML on line " + std::to_string(e->line) + ": " + message;
}

// The sitemap in text, by the parser's events as it goes, so that entries
// before an error stand. Its handlers look up no declaration: no DTD is
// read, nothing is fetched, and an entity other than XML's own is an error,
// never expanded, so hostile text costs what its own size does.
void readXml(std::string_view text, TSitemap& out) {
  static const bool initialized = (xmlInitParser(), true);
  (void)initialized;
  xmlSAXHandler handler{};
  handler.initialized = XML_SAX2_MAGIC;
  handler.startElementNs = startElement;
  handler.endElementNs = endElement;
  handler.characters = ::text;
  handler.cdataBlock = ::text;
  handler.serror = keepFirstError;
  TSitemapReading reading(text, out);
  constexpr std::size_t kHead = 4;  // what the parser tells the encoding by
  const std::size_t head = std::min(text.size(), kHead);
  reading.parser =
      xmlCreatePushParserCtxt(&handler, &reading, text.data(), static_cast<int>(head), nullptr);
  if (!reading.parser) {
    if (out.error.empty()) out.error = "cannot read XML";
    return;
  }
  xmlCtxtUseOptions(reading.parser, XML_PARSE_NONET);
  constexpr std::size_t kChunk = 64 * 1024;
  for (std::size_t at = head;;) {
    const std::size_t n = std::min(kChunk, text.size() - at);
    const bool last = at + n == text.size();
    if (xmlParseChunk(reading.parser, text.data() + at, static_cast<int>(n), last) != 0 ||
        reading.parser->disableSAX || last)
      break;
    at += n;
  }
  if (out.error.empty() && !reading.xmlError.empty()) out.error = reading.xmlError;
  if (out.error.empty() && !reading.parser->wellFormed) out.error = "not well-formed XML";
  // The parser keeps the DOCTYPE's declarations in a document of its own,
  // which is never looked in; it is the caller's to free.
  if (reading.parser->myDoc) xmlFreeDoc(reading.parser->myDoc);
  xmlFreeParserCtxt(reading.parser);
}

}  // namespace

TSitemap ReadSitemap(std::string_view bytes) {
  TSitemap out;
  std::string unpacked;
  if (isGzip(bytes)) {
    unpacked = gunzip(bytes, out.error);
    bytes = unpacked;
  } else if (bytes.size() > kMaxSitemapBytes) {
    out.error = std::string(kTooLarge) + ": read up to that";
    bytes = bytes.substr(0, kMaxSitemapBytes);
  }
  if (bytes.empty()) {
    if (out.error.empty()) out.error = "empty: no sitemap";
    return out;
  }
  readXml(bytes, out);
  return out;
}
