// A site written into a temp dir for the tests of large expansions: index.html
// and pages d<n>/p<m>.html, twenty to a folder. Every page links to the next
// page (so that all are reachable), to `links` others by a fixed rule, to an
// id of another page and to one it lacks, to a missing page, a web address
// and a mail address; every fifth page links a style sheet, whose url() and
// @import name a file that exists and one that does not.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class TGeneratedSite {
 public:
  TGeneratedSite(int pages, int links) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "sitelark-site-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    for (int k = 0; k < pages; ++k) {
      std::string page = "<html><head><title>Page " + std::to_string(k) + "</title>";
      if (k % 5 == 0) page += "<link rel=\"stylesheet\" href=\"" + up(k) + "style.css\">";
      page += "</head><body><h1 id=\"s0\">Page</h1>\n";
      auto link = [&](const std::string& href) {
        page += "<p id=\"s" + std::to_string(k % 3 + 1) + "x\"><a href=\"" + href + "\">" + href +
                "</a></p>\n";
      };
      if (k + 1 < pages) link(up(k) + name(k + 1));
      for (int j = 0; j < links; ++j) link(up(k) + name((k * 7 + j * 13 + 1) % pages));
      link(up(k) + name((k * 3 + 2) % pages) + "#s0");
      link(up(k) + name((k * 5 + 3) % pages) + "#nowhere");
      link(up(k) + "gone" + std::to_string(k) + ".html");
      link("http://127.0.0.1:9/p" + std::to_string(k % 4) + ".html");
      link("mailto:someone@example.org");
      page += "</body></html>\n";
      write(name(k), page);
    }
    write("style.css", "body { background: url(bg.png) }\n@import url(\"gone.css\");\n");
    write("bg.png", "png");
  }
  ~TGeneratedSite() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  TGeneratedSite(const TGeneratedSite&) = delete;
  TGeneratedSite& operator=(const TGeneratedSite&) = delete;

  std::string Root() const { return (dir_ / "index.html").string(); }
  const std::filesystem::path& Dir() const { return dir_; }

 private:
  static std::string name(int k) {
    if (k == 0) return "index.html";
    return "d" + std::to_string(k / 20) + "/p" + std::to_string(k % 20) + ".html";
  }
  // From page k to the top of the site.
  static std::string up(int k) { return k == 0 ? "" : "../"; }
  void write(const std::string& relative, const std::string& text) {
    const std::filesystem::path file = dir_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }

  std::filesystem::path dir_;
};
