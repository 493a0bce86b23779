// The html5lib project's tokenizer tests (tests/data/html5lib-tests), run
// against TWebTokenizer for what it reads: tags with their attributes,
// comments, text and the raw-text content models, and every named and numeric
// character reference. Each case runs twice: the input in one piece, and one
// byte per piece, so that no block boundary may change a token.
//
// Not compared, as the reader does not produce them: DOCTYPE tokens (a doctype
// is skipped to its ">", so they are dropped from the expected tokens, and the
// text around them joined) and parse errors. xmlViolation.test is for the XML
// coercion of a DOM, not for a tokenizer, and is not run.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "HtmlEntities.h"
#include "WebTokenizer.h"

namespace {

using nlohmann::json;

std::string DataDir() { return std::string(SITELARK_TEST_DATA) + "/html5lib-tests/tokenizer/"; }

// A token in the tests' own notation, as one string: easy to compare and print.
class Recorder : public TWebTokenSink {
 public:
  std::vector<std::string> tokens;
  void Tag(const TWebTag& tag) override {
    if (tag.endTag) {
      Add("EndTag " + std::string(tag.name));
      return;
    }
    std::map<std::string, std::string> attrs;
    for (const TWebAttribute& a : tag.attributes)
      attrs.emplace(std::string(a.name), std::string(a.value));
    Add(StartTag(std::string(tag.name), attrs, tag.selfClosing));
  }
  void Comment(std::string_view data) override { Add("Comment " + std::string(data)); }
  void Text(std::string_view data) override { AddText(std::string(data)); }

  static std::string StartTag(const std::string& name,
                              const std::map<std::string, std::string>& attrs, bool selfClosing) {
    std::string s = "StartTag " + name;
    for (const auto& [k, v] : attrs) s += " [" + k + "=" + v + "]";
    return selfClosing ? s + " /" : s;
  }
  void Add(std::string token) { tokens.push_back(std::move(token)); }
  // Adjacent character tokens are one, as in the tests.
  void AddText(const std::string& data) {
    if (data.empty()) return;
    if (!tokens.empty() && tokens.back().rfind("Character ", 0) == 0)
      tokens.back() += data;
    else
      tokens.push_back("Character " + data);
  }
};

// The tests' second level of escaping: \uHHHH to the code point in UTF-8
// (lone surrogates too, in the same three-byte form, so they pass through).
std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 5 < s.size() + 0 && s[i + 1] == 'u') {
      char32_t c = static_cast<char32_t>(std::stoul(s.substr(i + 2, 4), nullptr, 16));
      char buf[4];
      out.append(buf, HtmlEntities::EncodeUtf8(c, buf));
      i += 5;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<std::string> Expected(const json& output, bool escaped) {
  Recorder r;
  auto str = [&](const json& j) {
    return escaped ? Unescape(j.get<std::string>()) : j.get<std::string>();
  };
  for (const json& t : output) {
    std::string kind = t[0];
    if (kind == "DOCTYPE") continue;
    if (kind == "Character") {
      r.AddText(str(t[1]));
    } else if (kind == "Comment") {
      r.Add("Comment " + str(t[1]));
    } else if (kind == "EndTag") {
      r.Add("EndTag " + str(t[1]));
    } else {
      std::map<std::string, std::string> attrs;
      for (const auto& [k, v] : t[2].items()) attrs.emplace(k, str(v));
      r.Add(Recorder::StartTag(str(t[1]), attrs, t.size() > 3 && t[3].get<bool>()));
    }
  }
  return r.tokens;
}

TWebContent ContentOf(const std::string& state) {
  if (state == "Data state") return TWebContent::Data;
  if (state == "RCDATA state") return TWebContent::Rcdata;
  if (state == "RAWTEXT state") return TWebContent::Rawtext;
  if (state == "Script data state") return TWebContent::ScriptData;
  if (state == "PLAINTEXT state") return TWebContent::Plaintext;
  if (state == "CDATA section state") return TWebContent::Cdata;
  ADD_FAILURE() << "unknown initial state " << state;
  return TWebContent::Data;
}

std::vector<std::string> Tokenize(const std::string& input, TWebContent content,
                                  const std::string& lastStartTag, bool byteByByte) {
  Recorder r;
  TWebTokenizer tokenizer(r, /*withText=*/true);
  tokenizer.SetContentModelByTag(false);
  tokenizer.Reset(content, lastStartTag);
  if (byteByByte) {
    for (char c : input) tokenizer.Feed(std::string_view(&c, 1));
  } else {
    tokenizer.Feed(input);
  }
  tokenizer.Finish();
  return r.tokens;
}

std::string Show(const std::vector<std::string>& tokens) {
  std::string s;
  for (const std::string& t : tokens) s += "  <" + t + ">\n";
  return s;
}

class Html5libTokenizer : public testing::TestWithParam<std::string> {};

TEST_P(Html5libTokenizer, EveryCaseGivesTheExpectedTokens) {
  std::ifstream in(DataDir() + GetParam());
  ASSERT_TRUE(in) << GetParam();
  json file = json::parse(in);
  int runs = 0, failures = 0;
  for (const json& test : file["tests"]) {
    bool escaped = test.value("doubleEscaped", false);
    std::string input = test["input"];
    if (escaped) input = Unescape(input);
    std::vector<std::string> expected = Expected(test["output"], escaped);
    std::string lastStartTag = test.value("lastStartTag", "");
    std::vector<std::string> states = {"Data state"};
    if (test.contains("initialStates"))
      states = test["initialStates"].get<std::vector<std::string>>();
    for (const std::string& state : states) {
      for (bool byteByByte : {false, true}) {
        ++runs;
        std::vector<std::string> got = Tokenize(input, ContentOf(state), lastStartTag, byteByByte);
        if (got == expected) continue;
        if (++failures <= 20)
          ADD_FAILURE() << GetParam() << ": " << test["description"].get<std::string>() << " ("
                        << state << (byteByByte ? ", byte by byte" : "") << ")\ninput: " << input
                        << "\nexpected:\n"
                        << Show(expected) << "got:\n"
                        << Show(got);
      }
    }
  }
  std::cout << GetParam() << ": " << runs - failures << " of " << runs << " runs pass\n";
  EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, Html5libTokenizer,
                         testing::Values("test1.test", "test2.test", "test3.test", "test4.test",
                                         "contentModelFlags.test", "escapeFlag.test", "domjs.test",
                                         "entities.test", "namedEntities.test",
                                         "numericEntities.test", "pendingSpecChanges.test",
                                         "unicodeChars.test", "unicodeCharsProblematic.test"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param.substr(0, info.param.find('.'));
                           return name;
                         });

}  // namespace
