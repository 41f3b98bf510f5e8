/*
 * Shows each open card's message as a page in a web view, through two chained loads: the body,
 * then a page built from it and the reader's options, theme and tracker rules. messageContent
 * wires the card's view to a MessageBody, whose load, run while that view builds, starts both
 * loads and the watchers on them. A finished page goes to installBodyWeb, which loads it in a view
 * from the pool and publishes that view through the body's signals. Pages report their heights as
 * titles; these gather in one shared record and reach the cards in a single batch.
 */
#include "app/reader/bodies.h"

#include "app/assistants/translation.h"
#include "app/common/services.h"
#include "app/mail/mail_menus.h"
#include "app/mail/mail_ops.h"
#include "app/mail/views/context_menus.h"
#include "app/mail/views/mail_views.h"
#include "app/reader/attachments.h"
#include "app/reader/reader.h"
#include "app/reader/reader_features.h"
#include "app/settings/preferences.h"
#include "app/shell/links.h"
#include "app/shell/main_window.h"
#include "base/format.h"
#include "platform/open.h"
#include "ui/theme.h"
#include "ui/webview/qt.h"

namespace ostrel::app {

namespace {

// A page taller than this is shown cut: the card would otherwise grow a
// view the toolkit cannot draw.
constexpr int kMaxHeight = 100000;

// Views made ahead for the next pages: the open cards of a conversation of
// four, made once the reader has been quiet for a moment.
constexpr size_t kSpareViews = 4;
constexpr std::chrono::milliseconds kQuietBeforeSpares{1000};

// How long the first height reported waits for the other pages still
// loading, so that the reader is laid out and painted once for all of them:
// every layout repaints every body in view.
constexpr std::chrono::milliseconds kReportsWait{50};

}  // namespace

// Flags such as Seen are left out, so marking a message read gives an equal key and no reason to
// load its body again.
data::BodyKey bodyKey(const store::Message& m) {
  data::BodyKey k;
  k.ID = m.ID;
  k.AccountID = m.AccountID;
  k.FolderID = m.FolderID;
  k.UID = m.UID;
  k.UIDValidity = m.UIDValidity;
  k.From = m.From.Email;
  k.MessageID = m.MessageID;
  k.BodyFetched = m.BodyFetched;
  return k;
}

namespace {

// Lists the fields by hand: one added to the options that changes the page has to be added here
// too, or a change of it alone would pass for the same page.
bool sameOptions(const data::PageOptions& a, const data::PageOptions& b) {
  return a.Style == b.Style && a.Dark == b.Dark && a.Blocking == b.Blocking && a.ShowQuote == b.ShowQuote &&
         a.Remote == b.Remote;
}

}  // namespace

// Body and Rules are compared as pointers, so a reloaded body counts as new even with the same
// text. Comparing Previous would make the key look changed after each page shown.
bool samePage(const PageKey& a, const PageKey& b) {
  return a.Body == b.Body && a.Message == b.Message && sameOptions(a.Options, b.Options) && a.Rules == b.Rules &&
         a.Surface == b.Surface;
}

// Two hex digits for each channel: a surface of 18, 52, 86 gives "#123456".
std::string pageBackground(bool html, ui::Rgba surface) {
  if (html) return "#ffffff";
  return base::Sprintf("#%02x%02x%02x", surface.r, surface.g, surface.b);
}

// Works from the key alone, so whatever a page depends on has to be carried in PageKey.
BodyPagePtr buildPage(const PageKey& key) {
  if (!key.Body) return nullptr;
  data::PageSource src{*key.Body, key.Source};
  auto page = std::make_shared<BodyPage>();
  page->Page = data::BodyPage(src, key.Previous.get(), key.Options);
  page->Rules = key.Rules;
  // A body without a parsed message counts as plain text and takes the surface colour.
  page->Background = pageBackground(key.Body->Parsed && !key.Body->Parsed->HTML.empty(), key.Surface);
  return page;
}

std::optional<float> reportedHeight(std::string_view title) {
  std::optional<int> h = ui::HeightFromTitle(title);
  if (!h) return std::nullopt;
  return static_cast<float>(std::min(*h, kMaxHeight));
}

// The prefixes are compared as written: an address that starts with "HTTPS:" in capitals gives
// None, as does a web address the page asked for without a click.
LinkAction linkAction(std::string_view url, bool user) {
  if (url.starts_with("http://") || url.starts_with("https://")) return user ? LinkAction::Browser : LinkAction::None;
  if (url.starts_with("mailto:")) return LinkAction::Composer;
  return LinkAction::None;
}

// While the body loads only the card's own switch counts, since the sender's permission comes with
// the body.
bool MessageBody::remote() const {
  if (loadRemote.Get()) return true;
  const BodyPtr& b = body.Value();
  return b && b->Remote;
}

// The caller gets its own shared pointer, so the body it works on stays alive when a reload
// replaces it.
BodyPtr MessageBody::loaded() const {
  return ui::Untrack([this] { return body.Value(); });
}

// Also null for a loaded body that has no parsed message, so callers test the result even after
// the load.
std::shared_ptr<const mime::Parsed> MessageBody::parsed() const {
  const BodyPtr& b = body.Value();
  return b ? b->Parsed : nullptr;
}

// The user's answer is looked up first, so a reload of the body does not bring back the unanswered
// invitation.
data::Invitation MessageBody::invitation(int i) const {
  const auto& a = answers.Get();
  if (auto it = a.find(i); it != a.end()) return it->second;
  const BodyPtr& b = body.Value();
  if (b && i >= 0 && static_cast<size_t>(i) < b->Invites.size()) return b->Invites[static_cast<size_t>(i)];
  return {};
}

// ---- The bodies ----

Bodies::Bodies(Services& s, Reader& reader, ReaderFeatures& features, Attachments& attachments, Preferences& prefs,
               Translator& translator, MailMenus& menus, MailOps& ops, Links& links, WebViewMaker newWebView)
    : s_(s),
      reader_(reader),
      features_(features),
      attachments_(attachments),
      prefs_(prefs),
      translator_(translator),
      menus_(menus),
      ops_(ops),
      links_(links),
      newWebView_(newWebView ? std::move(newWebView) : [](const ui::WebViewOptions& o) { return ui::NewWebView(o); }) {
  views_ = std::make_unique<ui::WebViewPool>([this](const ui::WebViewOptions& o) { return newWebView_(o); },
                                             kSpareViews, kQuietBeforeSpares);
}

// The preferences and switches are read with tracking: called from the page's key, a change of
// zoom or of the quote switch asks for a new page.
data::PageOptions Bodies::pageOptions(bool dark, const MessageBody& b) {
  data::PageOptions o;
  o.Style = s_.prefs.Get().reading;
  // A reader zoom of 0 means none was chosen and leaves the zoom of the preferences in place.
  if (int z = reader_.zoom.Get(); z != 0) o.Style.Zoom = z;
  o.Dark = dark;
  o.Blocking = s_.prefs.Get().blockTrackers;
  o.ShowQuote = b.showQuote.Get();
  o.Remote = b.remote();
  return o;
}

std::shared_ptr<MessageBody> Bodies::newMessageBody(int64_t id) {
  auto b = std::make_shared<MessageBody>(id);
  std::weak_ptr<MessageBody> weak = b;
  // Stored inside the body it works on, so it holds that body weakly; a shared pointer here would
  // form a cycle and the body would never be freed.
  b->load = [this, weak, id] {
    auto mb = weak.lock();
    if (!mb) return;
    auto fetch = [mail = s_.mailQueries.mailData, told = s_.opts.BodyLoads](const base::Context& ctx,
                                                                           const data::BodyKey& key) {
      if (told) told(key);
      return mail->Body(ctx, key);
    };
    mb->body = ui::MakeAsync<data::BodyKey, BodyPtr>(
        [this, id] {
          // Tracked, so the key is worked out again when the reader's messages change; a message
          // that has left gives a default key.
          auto [m, ok] = reader_.message(id);
          return ok ? bodyKey(m) : data::BodyKey{};
        },
        [fetch](const base::Context& ctx, const data::BodyKey& key) -> base::Result<BodyPtr> {
          auto got = fetch(ctx, key);
          if (!got) return base::Fail(got.error());
          return BodyPtr(std::make_shared<const data::Body>(std::move(*got)));
        });
    // The key reads the body load's value, so the page follows when the body arrives. Until then
    // Body is null and buildPage gives no page.
    mb->page = ui::MakeAsync<PageKey, BodyPagePtr>(
        [this, weak, id] {
          PageKey k;
          auto mb2 = weak.lock();
          if (!mb2) return k;
          k.Body = mb2->body.Value();
          k.Message = id;
          auto [m, ok] = reader_.message(id);
          if (ok) k.Source = m;
          const ui::Theme& theme = ui::TrackedTheme();
          k.Options = pageOptions(theme.dark, *mb2);
          k.Rules = prefs_.activeTrackerRules();
          k.Surface = theme.Resolve(ui::Color(ui::Role::Surface));
          // A plain field rather than a signal, so storing the document after a page arrives does
          // not start another build.
          k.Previous = mb2->previous;
          return k;
        },
        [](const base::Context&, const PageKey& key) -> base::Result<BodyPagePtr> { return buildPage(key); }, samePage);
    ui::OnCleanup([weak] {
      if (auto b2 = weak.lock()) b2->web.Set(nullptr);
    });
    ui::Watch<BodyPagePtr>([weak] {
      auto b2 = weak.lock();
      return b2 ? b2->page.Value() : BodyPagePtr();
    }, [this, weak, id](const BodyPagePtr& p) {
      auto b2 = weak.lock();
      // No page yet, as while the body loads: a view already installed stays as it is.
      if (!p || !b2) return;
      b2->previous = std::make_shared<const data::BodyDocument>(p->Page.Document);
      installBodyWeb(id, b2, p);
    });
    ui::Watch<BodyPtr>([weak] {
      auto b2 = weak.lock();
      return b2 ? b2->body.Value() : BodyPtr();
    }, [this, weak, id](const BodyPtr& body) {
      auto b2 = weak.lock();
      if (!body || !b2) return;
      // The map is copied, changed and set whole. A reload stores the same pointer again, which
      // sameBodyMap counts as no change.
      BodyMap m = reader_.bodies.Peek();
      m[id] = b2;
      reader_.bodies.Set(std::move(m));
    });
    ui::OnCleanup([this, weak, id] {
      auto b2 = weak.lock();
      BodyMap m = reader_.bodies.Peek();
      auto it = m.find(id);
      // Removes the entry only while it is still this body's: a card built anew for the same
      // message may already have put its own there.
      if (it == m.end() || it->second != b2) return;
      m.erase(it);
      reader_.bodies.Set(std::move(m));
    });
    // The body view's boundaries wait for these and show their failure.
    mb->body.Read();
    mb->page.Read();
  };
  return b;
}

void Bodies::installBodyWeb(int64_t id, const std::shared_ptr<MessageBody>& b, const BodyPagePtr& page) {
  if (!s_.win && !s_.viewHosted) return;
  ui::WebViewOptions o;
  o.background = page->Background;
  o.rules = page->Rules;
  o.passWheel = true;
  o.reportHeight = true;
  auto made = views_->Take(o);
  // On failure the card keeps the view it had, if any.
  if (!made) {
    s_.log->Printf("message %d: web view: %s", id, made.error().Text());
    return;
  }
  ui::WebViewPtr view = *made;
  // The view stores the callbacks set below, so they hold it and the body weakly; otherwise the
  // view would keep itself alive.
  std::weak_ptr<ui::WebView> weakView = view;
  std::weak_ptr<MessageBody> weakBody = b;
  std::shared_ptr<Core> c = s_.core();
  view->OnNavigate([this, c](const std::string& url, bool user) {
    switch (linkAction(url, user)) {
      case LinkAction::Browser:
        if (auto st = platform::OpenURL(url); !st) s_.log->Printf("open link: %s", st.error().Text());
        break;
      case LinkAction::Composer:
        c->update([this, url] { links_.composeLink(url); });
        break;
      case LinkAction::None:
        break;
    }
    return false;
  });
  view->OnNewWindow([this](const std::string& url) {
    if (url.starts_with("http://") || url.starts_with("https://"))
      if (auto st = platform::OpenURL(url); !st) s_.log->Printf("open link: %s", st.error().Text());
  });
  // Entered before the page is loaded below, so that no report can come from a view not yet
  // awaited.
  reported_->awaiting.push_back(weakView);
  view->OnTitle([c, weakView, weakBody, reported = reported_](const std::string& title) {
    std::optional<float> h = reportedHeight(title);
    if (!h) return;
    Reports& r = *reported;
    r.heights.push_back({weakBody, weakView, *h});
    // Views that are gone are dropped as well, so a card closed while loading does not hold up the
    // others.
    std::erase_if(r.awaiting, [&](const std::weak_ptr<ui::WebView>& w) {
      auto v = w.lock();
      return !v || v == weakView.lock();
    });
    // Bound to the round it was made in. If the timer and the last report both queue a give in
    // round 3, the first to run raises the round to 4 and the second finds 4 instead of 3 and does
    // nothing.
    auto give = [reported, round = r.round] {
      Reports& now = *reported;
      if (now.round != round) return;  // given already
      ++now.round;
      std::vector<Reported> heights;
      heights.swap(now.heights);
      ui::Batch([&] {
        for (const auto& x : heights) {
          auto v = x.view.lock();
          auto b2 = x.body.lock();
          // A report from a view the card has since replaced is dropped, so an old page cannot
          // size the new one.
          if (v && b2 && b2->web.Peek() == v) b2->height.Set(x.height);
        }
      });
    };
    // With three pages loading, the first report starts the timer, the second only joins the list,
    // and the third leaves none awaited and gives all three at once. A later report with none
    // awaited is given without the wait.
    if (r.awaiting.empty()) {
      c->update(give);
    } else if (r.heights.size() == 1) {
      c->after(kReportsWait, give);
    }
  });
  // The engine starts on the page before the card is laid out around it.
  view->LoadHTML(page->Page.HTML);
  ui::Batch([&] {
    b->web.Set(view);
    // A first page gets 120 until it reports its height; a rebuilt page keeps the card's last
    // height, so the card does not jump.
    if (b->height.Peek() == 0) b->height.Set(120);
  });
}

void Bodies::messageContent(int64_t id) {
  // Untracked, so a later change of the message does not rebuild the body view; m is a copy from
  // this moment.
  auto [m, ok] = ui::Untrack([&] { return reader_.message(id); });
  if (!ok) return;
  std::shared_ptr<MessageBody> b = newMessageBody(id);
  auto parsed = [b] { return b->parsed(); };
  render::BodyView v;
  v.Load = [b] { b->load(); };
  v.CanUnsubscribe = [parsed] {
    auto p = parsed();
    return p && !p->ListUnsubscribe.empty();
  };
  v.Encrypted = [parsed] {
    auto p = parsed();
    return p && p->Encrypted;
  };
  v.HTML = [parsed] {
    auto p = parsed();
    return p && !p->HTML.empty();
  };
  v.Blocked = [b] {
    const BodyPagePtr& p = b->page.Value();
    // Goes false as soon as remote content is allowed, without waiting for the page to be built
    // again.
    return p && p->Page.Document.HasRemote && !b->remote();
  };
  v.HasQuote = [b] {
    const BodyPtr& body = b->body.Value();
    return body && body->HasQuote;
  };
  v.ShowQuote = b->showQuote.Reader();
  v.Translated = [this, id] {
    const auto& t = reader_.translations.Get();
    auto it = t.find(id);
    return it != t.end() && !it->second.Helper.empty();
  };
  v.Translation = [this, id] { translator_.view(id); };
  v.WebView = b->web.Reader();
  v.Height = b->height.Reader();
  v.Attachments = [b] {
    const BodyPtr& body = b->body.Value();
    return body ? body->Attachments : std::vector<model::Attachment>{};
  };
  v.Invitations = [this, b, m = m] { features_.invitationCards(b, m); };
  v.Unsubscribe = [this, b, m = m] {
    if (auto p = b->parsed()) features_.unsubscribe(*p, m);
  };
  v.ToggleQuote = [b] { b->showQuote.Set(!b->showQuote.Peek()); };
  v.LoadRemote = [this, b, sender = m.From.Email](bool always) {
    b->loadRemote.Set(true);
    if (always) ops_.allowRemote(sender);
  };
  // A part index outside the body's files calls nothing.
  auto file = [b](int i) -> std::optional<mime::Part> {
    const BodyPtr& body = b->loaded();
    if (!body || i < 0 || static_cast<size_t>(i) >= body->Files.size()) return std::nullopt;
    return body->Files[static_cast<size_t>(i)];
  };
  v.OpenAttachment = [this, file](int i) {
    if (auto p = file(i)) attachments_.openAttachment(std::move(*p));
  };
  v.SaveAttachment = [this, file](int i) {
    if (auto p = file(i)) attachments_.saveAttachment(std::move(*p));
  };
  v.SaveAll = [this, b] {
    const BodyPtr& body = b->loaded();
    if (!body) return;
    // The getter is called from the saving thread after this returns. Holding the body keeps its
    // files in place when the card closes, and the indexes match because the count comes from the
    // same body.
    BodyPtr keep = body;
    attachments_.saveFilesToFolder(static_cast<int>(keep->Files.size()), [keep](int i) {
      const mime::Part& p = keep->Files[static_cast<size_t>(i)];
      return FileToSave{p.Filename, p.Data, {}};
    });
  };
  v.AttachmentMenu = [this, file](ui::Menu& menu, int i) {
    auto p = file(i);
    if (p) menus_.partAttachmentMenu(menu, *p);
  };
  appIcons().mailIcons.Body(v);
}

}  // namespace ostrel::app
