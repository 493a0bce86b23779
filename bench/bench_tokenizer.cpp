// Tokenizer throughput, reading files, over a generated corpus of hand-written
// pages (short lines) and minified pages (one long line of tags). Side by side:
// a memchr scan for "<" through a buffer of the same size (the floor), and
// gumbo parsing the same bytes and collecting href attributes.
//
//   bench_tokenizer                 run the benchmarks (MB/s column)
//   bench_tokenizer --once [handwritten|minified]
//                                   tokenize the corpus once and print its size,
//                                   for instruction counts under callgrind
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Newparse.h"
#include "Streams.h"

#ifdef SITELARK_HAVE_GUMBO
#include <gumbo.h>
#endif

namespace fs = std::filesystem;

namespace {

// ---- The corpus ----

class PageWriter {
 public:
  // The generator is held by reference, so it must outlive the writer, and the pages written
  // depend on the draws already taken from it.
  PageWriter(std::mt19937& rng, bool minified) : rng_(rng), minified_(minified) {}

  // Minified text drops both the indent and the line break, so all of a page's pieces run together
  // into one long line.
  void Line(int indent, const std::string& text) {
    if (minified_) {
      page_ += text;
    } else {
      page_ += std::string(indent * 2, ' ') + text + "\n";
    }
  }
  // Both ends are included. Each call advances the shared generator, so adding, dropping or moving
  // a call changes everything drawn after it, and throughput figures are then taken over a
  // different corpus.
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  const std::string& Word() {
    static const std::vector<std::string> words = {
        "the",     "site",   "index",   "page",     "link",  "check",  "local", "disk",
        "browser", "anchor", "chapter", "section",  "notes", "manual", "of",    "and",
        "with",    "a",      "for",     "download", "older", "newer",  "it's",  "well-known",
        "release", "tree",   "node",    "files",    "read",  "map"};
    return words[Pick(0, static_cast<int>(words.size()) - 1)];
  }
  // A paragraph of running text with inline markup, wrapped below 120 bytes.
  void Paragraph(int indent) {
    std::string line = "<p>";
    // This counts pieces, not bytes: a link or an entity counts as one, just as a word does.
    int length = Pick(40, 120);
    for (int i = 0; i < length; ++i) {
      std::string piece;
      // Twenty equally likely draws: cases 0 to 4 take one each, so about 15 pieces in 20 are
      // plain words and 2 in 20 are links.
      switch (Pick(0, 19)) {
        case 0:
          piece = "<a href=\"page" + std::to_string(Pick(0, 999)) + ".html\">" + Word() + "</a>";
          break;
        case 1:
          piece = "<em>" + Word() + "</em>";
          break;
        case 2:
          piece = "&amp;";
          break;
        case 3:
          piece = std::to_string(Pick(1, 2030)) + (Pick(0, 1) ? "." : ",");
          break;
        case 4:
          piece = "<a href=\"http://www.example.com/" + Word() + "/" + std::to_string(Pick(0, 99)) +
                  ".html\">";
          piece += Word() + "</a>";
          break;
        default:
          piece = Word();
          break;
      }
      // The limit of 110 leaves room for what is added later: 110 bytes, 2 of indent, 5 for the
      // closing ".</p>" and the line break make 118. After a wrap no space is added, since the
      // line break already separates the words.
      if (!minified_ && line.size() + piece.size() + 1 > 110) {
        Line(indent, line);
        line.clear();
      } else if (i > 0) {
        line += ' ';
      }
      line += piece;
    }
    Line(indent, line + ".</p>");
  }

  std::string Page(int number) {
    // One writer makes all pages of a style, so the previous page has to go first. The caller gets
    // a copy.
    page_.clear();
    Line(0, "<!DOCTYPE html>");
    Line(0, "<html lang=\"en\">");
    Line(0, "<head>");
    Line(1, "<meta charset=\"utf-8\">");
    Line(1, "<title>Page " + std::to_string(number) + " &ndash; " + Word() + " " + Word() +
                "</title>");
    Line(1, "<link rel=\"stylesheet\" href=\"../css/site.css\">");
    Line(1, "<script src=\"../js/menu.js\"></script>");
    Line(0, "</head>");
    Line(0, "<body>");
    Line(1, "<!-- navigation, written by hand -->");
    Line(1, "<ul class=\"nav\">");
    // The count is drawn once, in the initializer, and counted down; a draw in the condition would
    // be repeated at every pass.
    for (int i = Pick(5, 15); i > 0; --i)
      Line(2, "<li><a href=\"chapter" + std::to_string(Pick(1, 40)) + "/index.html\">" + Word() +
                  " " + Word() + "</a></li>");
    Line(1, "</ul>");
    // Counting down also numbers the sections backwards: with 5 sections the ids run from s5 to
    // s1.
    for (int section = Pick(4, 8); section > 0; --section) {
      Line(1, "<h2 id=\"s" + std::to_string(section) + "\">" + Word() + " " + Word() + "</h2>");
      for (int i = Pick(2, 5); i > 0; --i) Paragraph(1);
      if (Pick(0, 2) == 0) {
        Line(1, "<table class=\"data\">");
        for (int row = Pick(3, 8); row > 0; --row) {
          std::string cells;
          for (int cell = 0; cell < 4; ++cell)
            cells += "<td>" + std::to_string(Pick(0, 99999)) + "</td>";
          Line(2, "<tr>" + cells + "</tr>");
        }
        Line(1, "</table>");
      }
      Line(1, "<img src=\"img/pic" + std::to_string(Pick(0, 50)) + ".png\" alt=\"" + Word() +
                  "\" width=\"320\" height=\"200\">");
    }
    Line(1,
         "<p><a href=\"#top\">Back to the top</a> &middot; <a "
         "href=\"mailto:web@example.com\">Mail</a></p>");
    Line(0, "</body>");
    Line(0, "</html>");
    return page_;
  }

 private:
  std::mt19937& rng_;
  bool minified_;
  std::string page_;
};

struct Corpus {
  std::vector<std::string> files;
  // The sum of the page sizes, which the throughput figures are computed from.
  std::size_t bytes = 0;
};

// Written once to a temporary directory, removed when the program ends.
class CorpusDir {
 public:
  // The two corpora are filled in the body and not in the initializer list: dir_ is declared last,
  // hence constructed last, and Write needs it. The process id keeps simultaneous runs apart.
  CorpusDir() : dir_(fs::temp_directory_path() / ("sitelark-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
    handWritten = Write("hand", false);
    minified = Write("min", true);
  }
  ~CorpusDir() {
    // The error_code overload reports a failed removal without throwing; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Corpus handWritten, minified;

 private:
  // Each style starts a generator of its own from the same seed, and no draw depends on the style,
  // so the two corpora differ only in line breaks and indents.
  Corpus Write(const std::string& prefix, bool minified) {
    std::mt19937 rng(20240611);  // the same pages for both styles, run after run
    PageWriter writer(rng, minified);
    Corpus corpus;
    for (int i = 0; i < 120; ++i) {
      std::string page = writer.Page(i);
      fs::path path = dir_ / (prefix + std::to_string(i) + ".html");
      // The temporary stream is closed at the end of this statement, so the file is complete
      // before anything reads it. Binary mode keeps its size equal to page.size().
      std::ofstream(path, std::ios::binary) << page;
      corpus.files.push_back(path.string());
      corpus.bytes += page.size();
    }
    return corpus;
  }
  fs::path dir_;
};

const Corpus& Get(bool minified) {
  // The first call writes both styles, whichever is asked for; later calls only pick one.
  static CorpusDir corpus;
  return minified ? corpus.minified : corpus.handWritten;
}

// ---- What is measured ----

// The tokenizer walking each file to its end, as the page scan does.
[[gnu::noinline]] std::size_t TokenizeFiles(const Corpus& corpus) {
  std::size_t tags = 0;
  for (const std::string& file : corpus.files) {
    TFileStream stream(file);
    THtmlParser parser(stream);
    // The parser already holds its first token once constructed, so the token is tested before
    // NextToken is called.
    for (; parser.Token() != tokEOF; parser.NextToken()) tags += parser.Token() == tokTag;
  }
  return tags;
}

// The same walk, plus the page scan's link test on every start tag.
std::size_t TokenizeFilesWithLinks(const Corpus& corpus) {
  std::size_t links = 0;
  for (const std::string& file : corpus.files) {
    TFileStream stream(file);
    THtmlParser parser(stream);
    for (; parser.Token() != tokEOF; parser.NextToken()) {
      if (parser.Token() != tokTag) continue;
      // Works on an upper-case copy, so that href matches in either case. Only a to z are shifted;
      // other bytes stay as they are.
      std::string text = parser.TokenString();
      std::transform(text.begin(), text.end(), text.begin(),
                     [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
      // Adds at most 1 per tag, and link elements count as well as anchors.
      links += text.find("HREF=") != std::string::npos;
    }
  }
  return links;
}

// The floor: every byte read through a 4096-byte buffer and searched for "<".
std::size_t MemchrFiles(const Corpus& corpus) {
  std::size_t count = 0;
  char buffer[ParseBufferSize];
  for (const std::string& file : corpus.files) {
    TFileStream stream(file);
    while (std::size_t n = stream.Read(buffer, sizeof buffer)) {
      const char* end = buffer + n;
      // Each search resumes one byte past the last hit. When the hit was the buffer's last byte,
      // the length is 0 and memchr returns null, which ends the loop.
      for (const char* p = buffer; (p = static_cast<const char*>(std::memchr(p, '<', end - p)));
           ++p)
        ++count;
    }
  }
  return count;
}

#ifdef SITELARK_HAVE_GUMBO
void CollectHrefs(const GumboNode* node, std::vector<std::string>& hrefs) {
  // Only element and template nodes hold v.element; for text or comments that union member would
  // be the wrong one to read.
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
  if (const GumboAttribute* href = gumbo_get_attribute(&node->v.element.attributes, "href"))
    hrefs.emplace_back(href->value);
  const GumboVector& children = node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i)
    CollectHrefs(static_cast<const GumboNode*>(children.data[i]), hrefs);
}

std::size_t GumboFiles(const Corpus& corpus) {
  std::size_t count = 0;
  std::string bytes;
  std::vector<std::string> hrefs;
  for (const std::string& file : corpus.files) {
    TFileStream stream(file);
    bytes.clear();
    char buffer[65536];
    while (std::size_t n = stream.Read(buffer, sizeof buffer)) bytes.append(buffer, n);
    GumboOutput* output =
        gumbo_parse_with_options(&kGumboDefaultOptions, bytes.data(), bytes.size());
    // The vector is reused between files; without this, earlier files' links would be counted
    // again.
    hrefs.clear();
    CollectHrefs(output->root, hrefs);
    count += hrefs.size();
    // Gumbo's tree points into bytes, so it is released before the next pass overwrites that
    // buffer.
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
  return count;
}
#endif

void Measure(benchmark::State& state, std::size_t (*Work)(const Corpus&), bool minified) {
  // Fetched before the timed loop, so that writing the corpus is not measured.
  const Corpus& corpus = Get(minified);
  for (auto _ : state) benchmark::DoNotOptimize(Work(corpus));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.bytes));
  // The value is for one iteration, and the flag scales it by the iterations and divides by the
  // time: 6,000,000 bytes walked in 20 ms show as 300.
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(corpus.bytes) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(Measure, memchr_floor_handwritten, MemchrFiles, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Measure, memchr_floor_minified, MemchrFiles, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Measure, tokenizer_handwritten, TokenizeFiles, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Measure, tokenizer_minified, TokenizeFiles, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Measure, tokenizer_links_handwritten, TokenizeFilesWithLinks, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Measure, tokenizer_links_minified, TokenizeFilesWithLinks, true)
    ->Unit(benchmark::kMillisecond);
#ifdef SITELARK_HAVE_GUMBO
BENCHMARK_CAPTURE(Measure, gumbo_hrefs_handwritten, GumboFiles, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Measure, gumbo_hrefs_minified, GumboFiles, true)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  // Handled before the benchmark library starts, so that its repeated runs don't add to the
  // instruction counts.
  if (argc >= 2 && std::strcmp(argv[1], "--once") == 0) {
    std::string only = argc >= 3 ? argv[2] : "";
    for (bool minified : {false, true}) {
      const char* style = minified ? "minified" : "handwritten";
      if (!only.empty() && only != style) continue;
      const Corpus& corpus = Get(minified);
      std::size_t tags = TokenizeFiles(corpus);
      std::printf("%s: %zu files, %zu bytes, %zu start tags\n", style, corpus.files.size(),
                  corpus.bytes, tags);
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  // Initialize takes out the flags it knows, so whatever is left is a mistyped argument.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
