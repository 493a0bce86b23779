// The URLs of a sheet as CSS Syntax's tokenizer finds them: url tokens and
// their escapes and white space, url() with a string, strings and their
// escapes, comments, bad urls and bad strings, @import.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CssTokenizer.h"

namespace {

struct TFound {
  std::string value;
  std::int64_t line, column;
  bool import;
  bool operator==(const TFound&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TFound& f) {
  return out << '{' << f.value << ' ' << f.line << ':' << f.column << (f.import ? " import" : "")
             << '}';
}

std::vector<TFound> urlsOf(std::string_view sheet, std::int64_t line = 1, std::int64_t column = 1) {
  std::vector<TFound> found;
  TCssTokenizer tokenizer;
  tokenizer.OnUrl = [&](const TCssUrl& url) {
    found.push_back({std::string(url.value), url.line, url.column, url.import});
  };
  tokenizer.Read(sheet, line, column);
  return found;
}

TEST(CssTokenizer, FindsTheUrlsTheStandardsTokenizerFinds) {
  const struct {
    const char* sheet;
    std::vector<TFound> urls;
  } rows[] = {
      // url tokens: white space around the URL goes, inside it the url is bad.
      {"a{background:url(x.png)}", {{"x.png", 1, 14, false}}},
      {"a{background:url(  x.png\t\n)}", {{"x.png", 1, 14, false}}},
      {"a{b:url(x y)}", {}},
      {"a{b:url(x\"y)} c{d:url(z)}", {{"z", 1, 19, false}}},
      {"a{b:url(x'y)}", {}},
      {"a{b:url(x(y)}", {}},
      {"a{b:url(x\x01y)}", {}},
      {"a{b:URL(X.PNG)}", {{"X.PNG", 1, 5, false}}},
      {"a{b:url()}", {}},
      {"a{b:url(x.png", {{"x.png", 1, 5, false}}},  // the end of the sheet closes it
      // Escapes: up to six hex digits and one white space, or the character.
      {"a{b:url(a\\20 b.png)}", {{"a b.png", 1, 5, false}}},
      {"a{b:url(\\(x\\).png)}", {{"(x).png", 1, 5, false}}},
      {"a{b:url(caf\\e9.png)}", {{"caf\xC3\xA9.png", 1, 5, false}}},
      {"a{b:url(\\0000e9x)}", {{"\xC3\xA9x", 1, 5, false}}},
      {"a{b:url(\\1F600)}", {{"\xF0\x9F\x98\x80", 1, 5, false}}},
      {"a{b:url(\\0)}", {{"\xEF\xBF\xBD", 1, 5, false}}},
      {"a{b:url(\\D800)}", {{"\xEF\xBF\xBD", 1, 5, false}}},
      {"a{b:url(\\110000)}", {{"\xEF\xBF\xBD", 1, 5, false}}},
      {"a{b:url(x\\\ny)} c{d:url(z)}", {{"z", 2, 9, false}}},  // an escaped newline is bad here
      // A name spelled with escapes is the same name.
      {"a{b:\\75rl(x)}", {{"x", 1, 5, false}}},
      {"a{b:u\\RL(x)}", {{"x", 1, 5, false}}},
      // Other tokens that only look like one.
      {"a{b:myurl(x)}", {}},
      {"a{b:url (x)}", {}},
      {"#url(x) 1url(y) -url(z)", {}},
      {"a{b:url\\((x)}", {}},
      // url() with a string: the string is the URL, with the string's escapes.
      {"a{b:url(\"x.png\")}", {{"x.png", 1, 5, false}}},
      {"a{b:url( 'x y.png' )}", {{"x y.png", 1, 5, false}}},
      {"a{b:url(\"a\\\"b\")}", {{"a\"b", 1, 5, false}}},
      {"a{b:url(\"a\\\nb\")}", {{"ab", 1, 5, false}}},  // an escaped newline continues it
      {"a{b:url(\"a\\62 c\")}", {{"abc", 1, 5, false}}},
      {"a{b:url(\"a\nb\")}", {}},  // a bad string
      // Comments and strings hide what looks like a URL.
      {"/* url(x) */ a{b:url(y)}", {{"y", 1, 18, false}}},
      {"a{content:\"url(x)\"}", {}},
      {"/* url(x)", {}},
      // @import names a sheet by a string or a url, after white space and comments.
      {"@import \"a.css\";", {{"a.css", 1, 9, true}}},
      {"@import 'a.css' screen;", {{"a.css", 1, 9, true}}},
      {"@import url(a.css);", {{"a.css", 1, 9, true}}},
      {"@IMPORT /* c */ url(\"a.css\");", {{"a.css", 1, 17, true}}},
      {"@im\\70 ort \"a.css\";", {{"a.css", 1, 12, true}}},
      {"@media print{} \"a.css\"", {}},
      {"@font-face{src:url(f.woff2) format(\"woff2\")}", {{"f.woff2", 1, 16, false}}},
      // Lines end at LF, CR LF or a lone CR; columns count bytes.
      {"a{}\nb{c:url(x)}\r\nd{e:url(y)}\rf{g:url(z)}",
       {{"x", 2, 5, false}, {"y", 3, 5, false}, {"z", 4, 5, false}}},
      {"\xC3\xA9{b:url(x)}", {{"x", 1, 6, false}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sheet);
    EXPECT_EQ(urlsOf(row.sheet), row.urls);
  }
}

TEST(CssTokenizer, TheFirstLineBeginsWhereTheTextBegins) {
  // The text of a <style> begins part way along a line of its page.
  const std::vector<TFound> expected = {{"x", 5, 12, false}, {"y", 6, 3, false}};
  EXPECT_EQ(urlsOf("a{b:url(x)}\n  url(y)", 5, 8), expected);
}

}  // namespace
