#include "PageLinks.h"

#include <cstring>

#include "Exceptions.h"
#include "LinkRules.h"
#include "ServedPage.h"
#include "Streams.h"
#include "UiHooks.h"
#include "twWebView.h"

namespace {

// Whether the first block of a page holds a NUL byte, as UTF-16 text without
// a byte order mark does: read as bytes, such a page yields no links, which
// must not pass for a page without any. A page that starts with a UTF-16 mark
// is left to the rules, which decode it or warn of it themselves. Leaves the
// stream where it was.
bool holdsNulBytes(TStream& stream) {
  char block[4096];
  try {
    const std::size_t got = stream.Read(block, sizeof block);
    stream.SeekRelative(-static_cast<std::int64_t>(got));
    const auto* bytes = reinterpret_cast<const unsigned char*>(block);
    if (got >= 2 &&
        ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))
      return false;
    return std::memchr(block, '\0', got) != nullptr;
  } catch (const EStreamError&) {
    return false;  // the rules meet the same failure and tell it
  }
}

}  // namespace

TPageLinks ReadPageLinks(const TLinkRules& rules, const TPageRequest& request) {
  TPageLinks out;
  out.file = request.file;
  out.sheet = request.sheet;
  out.sitemap = request.sitemap;
  if (request.fetcher) return ReadServedPage(rules, request);
  if (request.openError != 0) {
    out.openError = request.openError;
    return out;
  }
  std::unique_ptr<TFileStream> stream;
  try {
    stream = std::make_unique<TFileStream>(request.file);
  } catch (const EFOpenError& e) {
    out.openError = e.Error();
    return out;
  } catch (...) {
    out.failure = std::current_exception();
    return out;
  }
  out.opened = true;
  out.device = stream->Device();
  out.inode = stream->Inode();
  out.nulBytes = holdsNulBytes(*stream);
  TKeptMessages kept;
  rules.ExtractLinks(request, *stream, out);  // the tokenizer goes before the stream
  for (TKeptMessages::TMessage& m : kept.Take())
    out.messages.emplace_back(std::move(m.caption), std::move(m.text));
  return out;
}

std::string TLinkRules::ReadLinks(TWebView& view, TTreeNode* node, TStream& page) {
  TPageRequest request;
  request.file = view.LocalFileOf(node);
  PrepareRead(node, request);
  TPageLinks links;
  links.file = request.file;
  links.sheet = request.sheet;
  ExtractLinks(request, page, links);
  std::string readError = AddLinks(view, node, links);
  if (links.failure) std::rethrow_exception(links.failure);
  return readError;
}

std::uint32_t TLinkRules::FileIdOf(TWebView& view, TTreeNode* node) {
  const std::uint32_t id = view.Files().IdOf(LocalFileOf(view, node));
  node->SetFileId(id);
  return id;
}

std::uint32_t TLinkRules::KnownFileIdOf(const TWebView& /*view*/, const TTreeNode* node) const {
  return node->FileId();
}
