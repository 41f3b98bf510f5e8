// The body of an open message card: the loaded body, the safe page built
// from it, and the web view that shows the page. The page cannot navigate
// its view: every address it asks for is handed to the browser (after a
// click on a web link) or to a composer (a "mailto:" link), never loaded.
// Owns the web views made ahead for pages and the heights they report.
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/body_page.h"
#include "app/data/mail.h"
#include "mime/parse.h"
#include "store/records.h"
#include "ui/core/async.h"
#include "ui/core/content_rules.h"
#include "ui/core/reactive.h"
#include "ui/core/style.h"
#include "ui/webview/pool.h"
#include "ui/webview/webview.h"

namespace ostrel::app {

class Attachments;
class MailMenus;
class MailOps;
class Preferences;
class ReaderFeatures;
class Links;
class Services;
class Translator;
struct Reader;

using BodyPtr = std::shared_ptr<const data::Body>;

// A page for one card's web view.
struct BodyPage {
  data::Page Page;
  ui::ContentRulesPtr Rules;  // none: no content rules
  std::string Background;     // "#rrggbb"
};
using BodyPagePtr = std::shared_ptr<const BodyPage>;

// What a page is built from.
struct PageKey {
  BodyPtr Body;  // none while the body loads
  int64_t Message = 0;
  data::PageOptions Options;
  ui::ContentRulesPtr Rules;
  ui::Rgba Surface;
  std::shared_ptr<const data::BodyDocument> Previous;  // reused when its options match
  store::Message Source;                               // for the print header
};

// What a body load of the message is keyed by.
data::BodyKey bodyKey(const store::Message& m);

// Same body object, message, options, rules object and surface colour;
// the previous document and the message record are not compared.
bool samePage(const PageKey& a, const PageKey& b);

// "#ffffff" for a message with an HTML body, else the surface colour.
std::string pageBackground(bool html, ui::Rgba surface);

// The page the key asks for (none while its body loads).
BodyPagePtr buildPage(const PageKey& key);

// A height report of a body page: the title's height, a value above
// 100,000 taken as 100,000; nothing for any other title.
std::optional<float> reportedHeight(std::string_view title);

// What a navigation of a body page does besides never loading.
enum class LinkAction { None, Browser, Composer };
// Web addresses go to the browser only when a click started them; a
// "mailto:" address (written in lower case) goes to a composer; anything
// else, "about:" and "data:" included, goes nowhere.
LinkAction linkAction(std::string_view url, bool user);

// One open card's body.
struct MessageBody {
  explicit MessageBody(int64_t id) : message(id) {}

  int64_t message;
  ui::Async<BodyPtr> body;
  ui::Async<BodyPagePtr> page;
  // Invitations answered while the card lives, by position.
  ui::Signal<std::map<int, data::Invitation>> answers{{}, nullptr};
  ui::Signal<bool> showQuote{false};
  ui::Signal<bool> loadRemote{false};
  ui::Signal<ui::WebViewPtr> web{nullptr, [](const ui::WebViewPtr& a, const ui::WebViewPtr& b) { return a == b; }};
  ui::Signal<float> height{0};
  // Starts the loads; the body view calls it while it builds.
  std::function<void()> load;
  // The document of the page shown last.
  std::shared_ptr<const data::BodyDocument> previous;

  // Remote content may load: allowed for this card, or for the sender
  // (tracked).
  bool remote() const;
  // The loaded body, untracked; none while it loads.
  BodyPtr loaded() const;
  // The loaded body's parsed message; none while it loads.
  std::shared_ptr<const mime::Parsed> parsed() const;
  // The answered invitation at i, else the loaded one; an empty one when
  // there is none.
  data::Invitation invitation(int i) const;
};

// Web views made for pages; none: the toolkit's real one.
using WebViewMaker = std::function<base::Result<ui::WebViewPtr>(const ui::WebViewOptions&)>;

// The bodies of the reader's open cards.
class Bodies {
 public:
  // Shows the bodies of reader's open cards (messageContent, which the
  // column calls) in views made by newWebView.
  // The tracker rules come from prefs, the translation banner from
  // translator; menus give the attachments' menu, ops keep a sender's
  // remote content allowed, links open a body's "mailto:" links.
  Bodies(Services& s, Reader& reader, ReaderFeatures& features, Attachments& attachments, Preferences& prefs,
         Translator& translator, MailMenus& menus, MailOps& ops, Links& links, WebViewMaker newWebView = {});
  Bodies(const Bodies&) = delete;
  Bodies& operator=(const Bodies&) = delete;

  // The body state of one card; its load runs in the view being built.
  std::shared_ptr<MessageBody> newMessageBody(int64_t id);
  // The page options of a body: the reading style with the reader's zoom
  // when set, the theme, "blockTrackers", the quote and remote switches.
  data::PageOptions pageOptions(bool dark, const MessageBody& b);
  // A web view for the page (one made ahead, else a new one),
  // replacing the body's earlier one; links go to the browser or a
  // composer, never into the view; the height the page reports sizes the
  // card. Nothing without a main view.
  void installBodyWeb(int64_t id, const std::shared_ptr<MessageBody>& b, const BodyPagePtr& page);
  // The body view of a loaded message's open card.
  void messageContent(int64_t id);
  // Where pages get their views: views made ahead, else a new one.
  ui::WebViewPool& views() { return *views_; }

 private:
  Services& s_;
  Reader& reader_;
  ReaderFeatures& features_;
  Attachments& attachments_;
  Preferences& prefs_;
  Translator& translator_;
  MailMenus& menus_;
  MailOps& ops_;
  Links& links_;
  WebViewMaker newWebView_;
  std::unique_ptr<ui::WebViewPool> views_;
  // Heights reported and not yet given to their cards. They are given
  // together once every page given a view since has reported once (or a
  // moment after the first report, for a page that does not), so the
  // reports of a conversation's pages lay the reader out once.
  struct Reported {
    std::weak_ptr<MessageBody> body;
    std::weak_ptr<ui::WebView> view;
    float height = 0;
  };
  struct Reports {
    std::vector<Reported> heights;
    std::vector<std::weak_ptr<ui::WebView>> awaiting;  // views whose page has not reported yet
    uint64_t round = 0;                                // counts the gives
  };
  std::shared_ptr<Reports> reported_ = std::make_shared<Reports>();
};

}  // namespace ostrel::app
