// The rules by which the site view reads links: which links a page holds, what
// each names, and what kind of link it is. The view asks its rules object and
// decides nothing of this itself, so a choice of rules is a choice of object.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "LinkVerdict.h"
#include "PageLinks.h"

struct TCheckOutcome;
class TStream;
class TRobotsTxt;
class TTreeNode;
class TWebView;

class TLinkRules {
 public:
  virtual ~TLinkRules() = default;

  // A new tree from this root page: what an earlier tree taught is forgotten.
  virtual void Start(TWebView& view, const std::string& rootPage) = 0;
  // The tree was emptied: what was kept for its nodes goes, memory and all.
  virtual void Forget() {}
  // The local file a node names, as the scan opens it ("" when it names none).
  // Nodes below the root are taken against the base the view last set for
  // their level (UpdateBaseDir).
  virtual std::string LocalFileOf(const TWebView& view, const TTreeNode* node) const = 0;
  // LocalFileOf as an id of view.Files() (TFileTable::kNoFile for none), for
  // a node whose level's base the view set: resolved once per distinct link
  // text per directory where the rules can tell, else by LocalFileOf.
  virtual std::uint32_t FileIdOf(TWebView& view, TTreeNode* node);
  // The id FileIdOf gives the node, from what the node and the table keep:
  // no link text is resolved again (TFileTable::kUnknown when the rules keep
  // none for it, as the classic rules for a node FileIdOf was not asked about).
  virtual std::uint32_t KnownFileIdOf(const TWebView& view, const TTreeNode* node) const;
  // Reads an opened page and adds a child to node for every link in it.
  // Returns why the page could not be read to its end, or "". The three steps
  // below in a row.
  std::string ReadLinks(TWebView& view, TTreeNode* node, TStream& page);
  // How the node's page is read (on the tree's thread).
  virtual void PrepareRead(const TTreeNode* /*node*/, TPageRequest& /*request*/) const {}
  // Extracts the links of an opened page into out, on any thread: reads only
  // what Start and the options set. An exception goes into out.failure.
  virtual void ExtractLinks(const TPageRequest& request, TStream& page, TPageLinks& out) const = 0;
  // Adds a child to node for every link in page, on the tree's thread.
  // Returns why the page could not be read to its end, or "".
  virtual std::string AddLinks(TWebView& view, TTreeNode* node, TPageLinks& page) = 0;
  // Gives a child its kind and says whether its page is to be scanned. A link
  // that is settled without a scan may get its state here.
  virtual bool Classify(TWebView& view, TTreeNode* node) = 0;
  // A page link whose page is read at another node (reader) and not here:
  // it takes the state that page read gives it.
  virtual void SettleReadElsewhere(TWebView& view, TTreeNode* node, const TTreeNode* reader) = 0;
  // Whether a page is known by the directory it is reached through as well as
  // by its file: a file reached through two directories (a symbolic link) is
  // a page in each, whose relative links follow the URL its reader used.
  virtual bool PagesByPlace() const = 0;
  // The link as its page wrote it, in URL notation, as every front end and
  // report shows and copies it; the root is its name as given.
  virtual std::string ShownLink(const TTreeNode* node) const = 0;
  // What the node's link leads to, for people: a local file or an address.
  virtual std::string ShownTarget(const TWebView& view, const TTreeNode* node) const = 0;
  // The absolute URL the link resolves to, for rules that resolve links; empty
  // when they keep only the text (a front end then takes the text as it stands).
  virtual std::optional<std::string> ResolvedAddress(const TTreeNode* node) const = 0;
  // Whether the remote check takes this node, and the address it requests.
  virtual bool IsRemoteCheckLink(const TTreeNode* node) const = 0;
  virtual std::string RemoteAddress(const TTreeNode* node) const = 0;
  // The user agent the remote check names when the settings give none.
  virtual std::string UserAgent() const = 0;
  // The state a remote check's outcome gives the node.
  virtual TLinkState RemoteCheckState(const TCheckOutcome& outcome,
                                      const TTreeNode* node) const = 0;
  // The file was made or is gone since the rules learnt of it: what they
  // keep of it (whether it is a page, its ids) is learnt again.
  virtual void ForgetFile(std::uint32_t /*file*/) {}
  // Whether the fragment of a link to another page was judged by the ids of
  // this file (a redirect stub leads here): a change to its ids changes
  // that link's state too.
  virtual bool RedirectStubsLeadTo(const TWebView& /*view*/, std::uint32_t /*file*/) const {
    return false;
  }
  // Whether a fragment was looked for through a redirect stub (a page that
  // refreshes to a local file, there or not): a file made or gone may be
  // where it leads.
  virtual bool FragmentsJudgedThroughStubs() const { return false; }
  // The node (a top-level one) is read as a sitemap (sitemaps.org): its
  // entries are its links, and those of a sitemap index sitemaps again.
  virtual void ReadAsSitemap(const TTreeNode* /*node*/) {}
  // The robots.txt of a root served over HTTP, as Start read it; null when
  // none was asked.
  virtual const TRobotsTxt* Robots() const { return nullptr; }
  // The address a link had before a remap moved it (TWebRulesOptions::remaps),
  // or "" for a link as it resolved.
  virtual std::string RemappedFrom(const TTreeNode* /*node*/) const { return {}; }
  // The HREF the site index gives a node, for an index written in outputDir;
  // empty when the node is written as text without a link.
  virtual std::string IndexTarget(TWebView& view, TTreeNode* node,
                                  const std::string& outputDir) const = 0;
};

// The rules of the classic site view: a link is what follows "HREF=" in a tag,
// a node is its text in file notation, keywords in the text decide its kind.
std::unique_ptr<TLinkRules> MakeClassicLinkRules();

// The keyword that makes a text a remote link under the classic rules, and so
// decides its kind ("HTTP", "MAILTO", "NEWS", "#", "FTP" or "GOPHER", upper
// case), or null for a page link.
const char* ClassicRemoteKeyword(const std::string& text);
