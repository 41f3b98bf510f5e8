// The composer's record, how it is made and filled, its window and the
// props of its view.
#include "app/composer/composer.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include "app/accounts/account_setup.h"
#include "app/common/icons.h"
#include "app/common/services.h"
#include "app/common/state.h"
#include "app/composer/composer_ai.h"
#include "app/composer/composer_extras.h"
#include "app/reader/attachments.h"
#include "app/shell/main_window.h"
#include "base/byte_size.h"
#include "base/strings.h"
#include "mime/html_from_text.h"
#include "mime/html_reply.h"
#include "mime/subject.h"
#include "app/composer/views/composer_editor.h"
#include "app/mail/views/mail_views.h"

namespace ostrel::app {

namespace {

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

std::unique_ptr<ui::RichDocument> documentOver(std::string_view html) {
  auto d = std::make_unique<ui::RichDocument>();
  d->SetHTML(html);
  return d;
}

// An empty paragraph to write in, above block, with the caret in it: the
// first typed text never lands in the quote. The editor's HTML reader drops
// an empty leading paragraph, so it is added after. The block is tagged.
std::unique_ptr<ui::RichDocument> documentAbove(std::string_view block) {
  // The break goes in at position 0, so the empty paragraph takes position 0 and the block starts
  // at 1. That is why the tag covers 1 to the end and leaves out what is typed above; keepQuote
  // measures the quote from the same 1.
  auto d = documentOver(block);
  d->InsertParagraphBreak(0);
  d->Tag(1, d->Length(), kQuoteTag);
  d->Select(0, 0);
  return d;
}

// The element keyed key under root, depth first.
ui::Element* keyed(ui::Element& root, std::string_view key) {
  for (ui::Element* e : root.findChildren<ui::Element*>())
    if (e->KeyName() == key) return e;
  return nullptr;
}

// The first widget in w (w included) that the keyboard reaches.
QWidget* focusable(QWidget* w) {
  // The recursion hands over qobject_cast results, which are null for children that are not
  // widgets (layouts, actions), so null has to end the search here.
  if (!w) return nullptr;
  // The policy is tested as a bit: StrongFocus and WheelFocus contain TabFocus, ClickFocus does
  // not. isVisibleTo asks whether the widget would show along with its window, so the answer does
  // not depend on the window being on screen yet.
  if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(w->window())) return w;
  for (QObject* o : w->children())
    if (QWidget* f = focusable(qobject_cast<QWidget*>(o))) return f;
  return nullptr;
}

// Where typing goes first: a reply's or forward's body (its caret is above
// the quote); else the first of "Para", "Asunto" and the body still empty.
void focusFirst(Composer& c) {
  if (!c.win || !c.win->HasView()) return;
  std::string_view key = "body";
  if (c.kind == ComposeKind::New || c.kind == ComposeKind::Draft) {
    // The recipients count as missing only when all three lists are empty: a draft with nothing
    // but a Bcc entry goes on to the subject, and to the body if it has a subject too.
    if (c.to().Peek().empty() && c.cc().Peek().empty() && c.bcc().Peek().empty()) key = "Para";
    else if (base::TrimSpace(c.subject.Peek()).empty()) key = "subject";
  }
  // In Markdown mode the text is written in another element with its own key, so the choice of the
  // body is translated last.
  if (c.markdown.Peek() && key == "body") key = "markdown-body";
  if (QWidget* w = focusable(keyed(c.win->Root(), key))) w->setFocus(Qt::OtherFocusReason);
}

// Qt's HTML reader keeps a blockquote only up to its first table: the
// paragraphs after the first quoted one stay quoted in the editor too, as
// they are in what is sent. Table cells keep their own format.
void quoteToTheEnd(ui::RichDocument& d) {
  QTextDocument* doc = d.Document();
  // Empty until the first quoted block is met, then that block's format, whose margins the later
  // blocks copy. With quote levels 0, 1, table, 0, 0 the result is 0, 1, table, 1, 1: the caret's
  // paragraph comes before the first quoted one and stays unquoted.
  std::optional<QTextBlockFormat> quoted;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    if (QTextCursor(b).currentTable()) continue;
    // The empty block Qt keeps right after a table is no paragraph of the mail.
    if (b.text().isEmpty() && b.previous().isValid() && QTextCursor(b.previous()).currentTable()) continue;
    QTextBlockFormat f = b.blockFormat();
    if (!quoted) {
      if (f.hasProperty(QTextFormat::BlockQuoteLevel) && f.intProperty(QTextFormat::BlockQuoteLevel) > 0) quoted = f;
      continue;
    }
    // Blocks that already have a level keep it, so nested quotes (level 2 and deeper) are not
    // flattened to 1.
    if (f.hasProperty(QTextFormat::BlockQuoteLevel) && f.intProperty(QTextFormat::BlockQuoteLevel) > 0) continue;
    // f is a copy of the block's own format, so setting it back changes the level and the two
    // margins and keeps the block's other properties.
    f.setProperty(QTextFormat::BlockQuoteLevel, 1);
    f.setLeftMargin(quoted->leftMargin());
    f.setRightMargin(quoted->rightMargin());
    QTextCursor(b).setBlockFormat(f);
  }
  // Without this the person's first undo could take back the formatting done here, or the
  // paragraph break inserted above the quote, instead of their own typing.
  doc->clearUndoRedoStacks();
}

// The original kept whole beside the editor's simpler form of it.
void keepQuote(Composer& c, std::string html, std::string text) {
  c.quoteHTML = std::move(html);
  c.quoteText = std::move(text);
  // Starts at 1 to skip the empty paragraph that documentAbove put first. Call this only once the
  // document has its final form: a later change such as quoteToTheEnd would make the quote differ
  // from this snapshot as if the person had edited it.
  c.quoteShown = c.doc->MarkdownOf(1, c.doc->Length());
}

}  // namespace

// ---- Pure parts of prefilling ----

base::Time inZoneOf(base::Time t, base::Time ref) {
  return ref.Location() ? t.In(ref.Location()) : t.InOffset(ref.Offset());
}

std::vector<std::string> recipientEntries(const std::vector<mime::Address>& list, const OwnedFn& owned) {
  std::vector<std::string> out;
  for (const mime::Address& ad : list) {
    // An empty owned function filters nothing; only entries without an address are then left out.
    if (ad.Email.empty() || (owned && owned(ad.Email))) continue;
    std::string e = ad.Editable();
    // Duplicates are found by the exact editable text, not by address: two entries for one address
    // whose texts differ both stay.
    if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(std::move(e));
  }
  return out;
}

std::string replyIdentity(const mime::Parsed& msg, const store::Account& account,
                          const std::vector<store::Identity>& identities) {
  // Holds pointers into msg's own lists, so no address is copied; they are used only within this
  // call. With identities A, B and a message sent to B with A in Cc, the result is A.
  std::vector<const mime::Address*> got;
  for (const auto* list : {&msg.To, &msg.Cc, &msg.DeliveredTo})
    for (const mime::Address& ad : *list) got.push_back(&ad);
  // The identities' order decides, not the addresses'.
  for (const store::Identity& id : identities)
    for (const mime::Address* ad : got)
      if (base::EqualFold(id.Email, ad->Email)) return id.Email;
  return account.Email;
}

base::Time proposedSendTime(base::Time now) {
  int64_t s = now.Add(std::chrono::hours(1)).Unix();
  // The double remainder rounds down for negative seconds too: 7500 becomes 7200, and -100 becomes
  // -3600. The hour was added before, so the proposal is later than now by one second to one hour:
  // 10:59:59 UTC gives 11:00. In a zone at +5:30, 10:40 local gives 11:30, as the whole hour is
  // UTC's.
  s -= ((s % 3600) + 3600) % 3600;
  return inZoneOf(base::Time::Unix(s), now);
}

std::vector<mime::File> carriedFiles(const std::vector<mime::Part>& parts) {
  std::vector<mime::File> out;
  for (const mime::Part& p : parts) {
    // An inline part without a Content-ID cannot be the target of a cid: link in the body, so
    // nothing carried over could show it.
    if (p.Inline && p.ContentID.empty()) continue;
    out.push_back(mime::File{p.Filename, p.ContentType, p.Data, p.ContentID});
  }
  return out;
}

// ---- The record ----

void Composer::update(std::function<void()> fn) {
  ui::PostFunc p;
  {
    // The poster is copied under the lock and called after its release: postMu_ is not recursive,
    // so a function that ran at once and came back to update would otherwise block on it. With
    // neither a poster nor an owner, fn is dropped.
    std::lock_guard l(postMu_);
    p = post_;
  }
  if (p) {
    p(std::move(fn));
  } else if (owner) {
    owner->services().update(std::move(fn));
  }
}

std::pair<store::Account, bool> Composer::account() const {
  const Services& s = owner->services();
  const std::string& sender = from.Peek();
  // An account's own address wins over an identity with the same address in any account. This pass
  // reads with Peek, so a match here leaves no dependency; only the fallback through identity() is
  // tracked.
  for (const store::Account& acc : s.accounts.Peek())
    if (base::EqualFold(acc.Email, sender)) return {acc, true};
  auto [id, found] = identity();
  if (!found) return {store::Account{}, false};
  return s.account(id.AccountID);
}

std::pair<store::Identity, bool> Composer::identity() const {
  const std::string& sender = from.Get();
  const Services& s = owner->services();
  const auto& idents = s.idents.Get();
  for (const store::Account& acc : s.accounts.Get()) {
    auto it = idents.find(acc.ID);
    if (it == idents.end()) continue;
    for (const store::Identity& id : it->second)
      if (base::EqualFold(id.Email, sender)) return {id, true};
  }
  return {store::Identity{}, false};
}

bool Composer::loadingChoices() const {
  // These two tests come before any signal is read, so a call that ends here tracks nothing; kind
  // and choices are plain fields.
  if (kind == ComposeKind::Draft || !choices) return false;
  return signatureSender.Get() != from.Get();
}

void Composer::closeWindow() {
  if (win) win->Close();
}

void Composers::closeAll() {
  // Dropping the windows disposes their views, which marks each closed.
  std::vector<ComposerPtr> all = std::move(open);
  open.clear();
  for (const ComposerPtr& c : all) c->win.reset();
}

Composers::Composers(Services& s, ComposerParts parts, ComposerHost& host) : s_(s), parts_(parts), host_(host) {
  installExtras();
}

ComposerPtr Composers::newComposer() {
  auto c = std::make_shared<Composer>();
  // A plain pointer: the Composers object has to outlive its records. It is set at once because
  // update falls back on it until the view is built.
  c->owner = this;
  for (int i = 0; i < 3; ++i) {
    c->lists[i] = newSliceState<std::string>();
    c->suggest[i] = newSliceState<std::string>();
  }
  c->files = newSliceState<mime::File>();
  return c;
}

std::string Composers::replyIdentity(const mime::Parsed& msg, const store::Account& acc) const {
  const auto& ids = s_.idents.Peek();
  auto it = ids.find(acc.ID);
  // Static so that the conditional below can yield a reference in both cases and the identity list
  // is not copied.
  static const std::vector<store::Identity> none;
  // The app:: prefix is needed: inside the class the plain name finds this member, which hides the
  // free function.
  return app::replyIdentity(msg, acc, it == ids.end() ? none : it->second);
}

void Composers::composeWith(ComposeKind kind, std::function<void(const ComposerPtr&)> callback,
                            store::Message message) {
  // The parsing runs in the background, where the application may end meanwhile: only a weak
  // reference is held, and when it no longer locks, the result is dropped. The message is captured
  // by value since the caller's copy may be gone by then.
  std::weak_ptr<Core> wc = s_.core();
  Composers* self = this;
  s_.go([wc, self, e = s_.eng, kind, callback = std::move(callback), message = std::move(message)] {
    auto parsed = e->Parsed(message);
    auto c = wc.lock();
    if (!c) return;
    if (!parsed) {
      std::string text = "No se pudo abrir el mensaje: " + parsed.error().Text();
      c->update([c, text] {
        if (c->toast) c->toast(text);
      });
      return;
    }
    c->update([self, kind, callback, message, p = std::move(*parsed)] {
      // The order matters. callback runs on the filled composer before openComposer, and it is
      // setupComposer, called from there, that takes the saved state when there is none yet. What
      // callback changes therefore counts as the opening content and does not raise the close
      // question.
      ComposerPtr cmp = self->prefill(kind, p, message);
      cmp->thread = message.ThreadID;
      if (callback) callback(cmp);
      self->openComposer(kind, cmp);
    });
  });
}

ComposerPtr Composers::prefill(ComposeKind kind, const mime::Parsed& parsed, const store::Message& message) {
  ComposerPtr c = newComposer();
  c->kind = kind;
  c->original = message.ID;
  // When the account is not known the sender stays empty, and setupComposer chooses one at
  // opening.
  if (auto [acc, known] = s_.account(message.AccountID); known) {
    std::string sender = replyIdentity(parsed, acc);
    if (kind == ComposeKind::Draft) {
      // A draft keeps the sender it was written from, as the account spells it.
      const auto& ids = s_.idents.Peek();
      auto it = ids.find(acc.ID);
      // Starts from replyIdentity's answer and replaces it at each match with a From address; the
      // last match wins, and an identity is tried after the account. The stored spelling is used,
      // not the draft's.
      for (const mime::Address& ad : parsed.From) {
        if (base::EqualFold(ad.Email, acc.Email)) sender = acc.Email;
        if (it == ids.end()) continue;
        for (const store::Identity& id : it->second)
          if (base::EqualFold(id.Email, ad.Email)) sender = id.Email;
      }
    }
    c->from.Set(sender);
  }
  OwnedFn owned = [this](const std::string& address) { return s_.ownerOf(address).second; };
  // The chain for a message that follows this one: References a, b and Message-ID c give a, b, c.
  // A draft does not use it, as it keeps the references it was saved with.
  auto referencesOf = [&] {
    std::vector<std::string> refs = parsed.References;
    if (!parsed.MessageID.empty()) refs.push_back(parsed.MessageID);
    return refs;
  };
  switch (kind) {
    case ComposeKind::Reply:
    case ComposeKind::ReplyAll: {
      c->subject.Set(mime::ReplySubject(parsed.Subject));
      c->inReplyTo = parsed.MessageID;
      c->references = referencesOf();
      // Reply-To, when present, takes the place of From. For a message the user sent, both give
      // way to its To list, so answering one's own mail writes to its recipients again. The user's
      // own addresses are filtered out afterwards, which can leave the list empty.
      const std::vector<mime::Address>* source = parsed.ReplyTo.empty() ? &parsed.From : &parsed.ReplyTo;
      // The user wrote the original: the reply goes where it went.
      if (s_.ownerOf(message.From.Email).second) source = &parsed.To;
      std::vector<std::string> to = recipientEntries(*source, owned);
      if (kind == ComposeKind::ReplyAll) {
        // Copy gets the original's To and Cc, less the user's addresses and those already in the
        // reply's To. From A to the user and B, with C in Cc, gives To A and Cc B, C.
        std::vector<mime::Address> all = parsed.To;
        all.insert(all.end(), parsed.Cc.begin(), parsed.Cc.end());
        std::vector<std::string> cc;
        for (std::string& e : recipientEntries(all, owned))
          if (std::find(to.begin(), to.end(), e) == to.end()) cc.push_back(std::move(e));
        // Read before the next line moves cc away; likewise to is moved into its signal only after
        // the loop above has searched it.
        c->showCc.Set(!cc.empty());
        c->cc().Set(std::move(cc));
      }
      c->to().Set(std::move(to));
      std::string quote = mime::QuoteHTML(parsed);
      c->doc = documentAbove(quote);
      quoteToTheEnd(*c->doc);
      // The original's pictures by Content-ID go along, or the quote shows holes.
      std::vector<mime::File> pictures;
      // Looks in quote, so it has to run before keepQuote moves that string out. Files that the
      // quote does not refer to are not attached to a reply; a forward takes all that carriedFiles
      // returns.
      for (const mime::File& f : carriedFiles(parsed.Parts))
        if (!f.ContentID.empty() && quote.find("cid:" + f.ContentID) != std::string::npos) pictures.push_back(f);
      c->files.Set(std::move(pictures));
      keepQuote(*c, std::move(quote), mime::QuoteText(parsed));
      break;
    }
    case ComposeKind::Forward: {
      c->subject.Set(mime::ForwardSubject(parsed.Subject));
      c->references = referencesOf();
      std::string quote = mime::ForwardHTML(parsed);
      c->doc = documentAbove(quote);
      keepQuote(*c, std::move(quote), mime::ForwardText(parsed));
      c->files.Set(carriedFiles(parsed.Parts));
      break;
    }
    case ComposeKind::Draft: {
      c->subject.Set(parsed.Subject);
      c->to().Set(recipientEntries(parsed.To, owned));
      c->cc().Set(recipientEntries(parsed.Cc, owned));
      c->bcc().Set(recipientEntries(parsed.Bcc, owned));
      c->showCc.Set(!c->cc().Peek().empty() || !c->bcc().Peek().empty());
      c->inReplyTo = parsed.InReplyTo;
      c->references = parsed.References;
      // Links the composer to the stored draft it replaces. original was set to the same message
      // above and is cleared, because a draft is not a message being answered.
      c->draftID = message.ID;
      c->original = 0;
      const bool html = !parsed.HTML.empty();
      c->doc = documentOver(html ? parsed.HTML : mime::TextToHTML(parsed.Text));
      if (html) {
        // HTML drops trailing empty lines; the plain text still has them.
        const std::string rich = c->doc->Text();
        // Breaks are added only if the plain text is the editor's text followed by nothing but
        // newlines. With "Hola" in the editor and "Hola\n\n" in the plain text, the rest is "\n\n"
        // and two paragraph breaks go in at the end. Any other difference, even a space, leaves
        // the document as it was read.
        if (parsed.Text.size() > rich.size() && parsed.Text.compare(0, rich.size(), rich) == 0) {
          std::string_view rest = std::string_view(parsed.Text).substr(rich.size());
          if (rest.find_first_not_of('\n') == std::string_view::npos)
            for (size_t i = 0; i < rest.size(); ++i) c->doc->InsertParagraphBreak(c->doc->Length());
        }
      }
      c->files.Set(carriedFiles(parsed.Parts));
      break;
    }
    case ComposeKind::New:
      break;
  }
  return c;
}

ComposerPtr Composers::setupComposer(ComposeKind kind, ComposerPtr c) {
  if (!c) c = newComposer();
  c->owner = this;
  c->kind = kind;
  // A record can be opened again after its window closed, as when a send is undone. The clean-up
  // in view() left closed at true, and attachFiles would ignore files while it stays so.
  c->closed = false;
  c->leaving = false;
  c->closeAfterSave = false;
  if (c->from.Peek().empty()) {
    // Each later choice overrides the one before: the first account, then the account of the
    // current view, or of the view's folder when the view names no account. A sender already set
    // is not touched.
    const auto& all = s_.accounts.Peek();
    if (!all.empty()) c->from.Set(all.front().Email);
    const store::View& v = s_.view.Peek();
    int64_t id = v.AccountID;
    if (id == 0 && v.FolderID != 0) id = s_.folder(v.FolderID).first.AccountID;
    if (id != 0)
      if (auto [acc, known] = s_.account(id); known) c->from.Set(acc.Email);
  }
  // formatBar dereferences doc while the view is built, so it must exist before the window does. A
  // composer that brings its own document keeps it.
  if (!c->doc) c->doc = documentOver("<p></p>");
  const Timings& t = s_.core()->timings;
  base::Time at = proposedSendTime(t.Wall->Now().Local());
  c->sendDate.Set(at);
  c->sendTime.Set(at);
  // What it opens with is saved already (or is the original): closing it
  // unchanged asks nothing. A composer given back by an undone send or
  // taken out of the outbox comes marked unsaved.
  if (c->savedState.empty()) c->markSaved();
  // Clock measures the waits of the autosave and Wall gives the calendar time above. Both stamps
  // start equal, at the moment of opening.
  c->lastSave = c->lastEdit = t.Clock->Now();
  return c;
}

void Composers::openComposer(ComposeKind kind, ComposerPtr c) {
  if (s_.accounts.Peek().empty()) {
    parts_.accounts.openAccount(store::Account{});
    return;
  }
  c = setupComposer(kind, std::move(c));
  // The record owns the window and the window keeps these handlers, so a shared pointer in them
  // would form a cycle and neither would be freed.
  std::weak_ptr<Composer> wcmp = c;
  ui::WindowOptions o;
  // The getter holds the subject signal, not the record, and reads it at each evaluation, so the
  // title follows the typing.
  o.title = ui::Getter<std::string>([s = c->subject] {
    std::string t = s();
    return t.empty() ? std::string("Nuevo mensaje") : t;
  });
  o.size = QSize(760, 680);
  o.minSize = QSize(520, 420);
  Composers* self = this;
  o.canClose = [wcmp] {
    auto cmp = wcmp.lock();
    return !cmp || cmp->mayClose();
  };
  o.onClose = [self, wcmp] {
    auto cmp = wcmp.lock();
    if (!cmp) return;
    auto& open = self->open;
    // The list may hold the last lasting reference; cmp, locked above, keeps the record alive past
    // the erase, and the posted function then carries it on. That function goes through the
    // application's update because the composer's own one posts to the context of the window that
    // is closing.
    open.erase(std::remove(open.begin(), open.end(), cmp), open.end());
    // The window goes after its own close handler has returned, unless a
    // reopening made a new one meanwhile.
    self->s_.update([cmp, w = cmp->win.get()] {
      // w serves only for comparison and is not dereferenced. If a reopening has put another
      // window in win, the pointers differ and the new window stays.
      if (cmp->win.get() == w) cmp->win.reset();
    });
  };
  // A plain pointer for the same reason as the weak one above. The record outlives the build
  // because it owns the window, and its destructor drops the window first.
  Composer* raw = c.get();
  auto build = [raw] { raw->view(); };
  c->win = s_.win ? ui::ChildWindow(*s_.win, std::move(o), build)
                  : std::make_unique<ui::Window>(std::move(o), build);
  open.push_back(c);
  c->win->Show();
  focusFirst(*c);
}

std::function<void()> Composers::editDraftCommand(const store::Message& m) {
  if (s_.folder(m.FolderID).first.Role != store::RoleDrafts) return {};
  return [this, m] { composeFor(ComposeKind::Draft, m); };
}

bool Composers::editSelectedDraft() {
  if (s_.section.Peek() != Section::Mail) return false;
  const store::Message* m = host_.selectedListMessage();
  if (!m) return false;
  // An empty function means that the message is not in a drafts folder; the false returned then
  // tells the caller that nothing was opened.
  auto open = editDraftCommand(*m);
  if (!open) return false;
  open();
  return true;
}

// ---- The window's content ----

void Composer::view() {
  {
    std::lock_guard l(postMu_);
    // Replaces the poster of an earlier window, so after a reopening update reaches the new
    // window's scope. The lock is needed because update may read post_ from another thread.
    post_ = ui::PostTo(ui::CurrentScope());
  }
  std::weak_ptr<Composer> self = weak_from_this();
  ui::OnCleanup([self] {
    auto c = self.lock();
    if (!c) return;
    // Runs when the view is disposed, whichever way the window went. Dropping suggestions makes
    // late answers fail the endpoint comparison in suggestRecipients, and dropping choices makes
    // loadingChoices false until an options bar is built again.
    c->closed = true;
    if (c->suggestions) {
      c->suggestions->InvalidateAll();
      c->suggestions.reset();
    }
    c->choices.reset();
    app::aiAbandon(*c);
  });
  composerView().Build();
  followEdits();
}

render::ComposerHeader Composer::header() {
  // The index is the same in lists, query and suggest: 0 To, 1 Cc, 2 Bcc. Each change of a field's
  // text asks for suggestions for that field alone.
  for (int i = 0; i < 3; ++i)
    ui::Watch<std::string>(query[i].Reader(), [this, i](const std::string&) { suggestRecipients(i); });
  render::ComposerHeader h;
  h.Subject = subject;
  h.ShowCc = showCc;
  h.Lists = lists;
  h.Queries = query;
  h.Suggestions = suggest;
  h.Sender = from;
  h.Senders = [this] { return senderOptions(); };
  h.ChangeSender = [this](const std::string& address) { changeSender(address); };
  h.ChangeSubject = [] {};  // the title follows the subject by itself
  return h;
}

std::vector<render::Option<std::string>> Composer::senderOptions() const {
  const model::ComposerSenders& s = owner->services().composerSenders.Get();
  std::vector<render::Option<std::string>> out;
  for (const std::string& label : s.Labels) {
    auto it = s.Emails.find(label);
    // A label without a known address stands as its own value, so each label still gives an
    // option.
    out.push_back(render::Option<std::string>{it == s.Emails.end() ? label : it->second, label});
  }
  return out;
}

void Composer::changeSender(const std::string& address) {
  // A change of case alone is no change of sender, so the signature in the body stays.
  if (base::EqualFold(address, from.Peek())) return;
  // Cleared before from changes: an empty value differs from the new address, so loadingChoices
  // holds, and sending stays disabled, until the new sender's signature is in. The old signature
  // is taken out while the old sender is still set.
  signatureSender.Set("");
  app::swapSignature(*this, 0, "");
  from.Set(address);
}

void Composer::suggestRecipients(int index) {
  if (!suggestions) {
    std::weak_ptr<Composer> self = weak_from_this();
    std::shared_ptr<data::Mail> mail = owner->services().mailQueries.mailData;
    suggestions = std::make_shared<query::Endpoint<std::string, std::vector<std::string>>>(
        [self](std::function<void()> fn) {
          if (auto c = self.lock()) c->update(std::move(fn));
        },
        [mail](const base::Context& ctx, const std::string& text) { return mail->RecipientSuggestions(ctx, text); },
        base::SystemClock());
  }
  const std::string text = trimmed(query[index].Peek());
  // Clearing the field empties its list without a request. An answer still on its way for the
  // former text is refused, since the field's text no longer matches.
  if (text.empty()) {
    suggest[index].Set({});
    return;
  }
  using Answer = query::Result<std::vector<std::string>>;
  std::weak_ptr<Composer> self = weak_from_this();
  auto ep = suggestions;
  // Keeps the text it was asked for, so that an answer for "an" arriving after "ana" was typed is
  // not shown.
  std::function<void(const Answer&)> apply = [self, ep, index, text](const Answer& r) {
    auto c = self.lock();
    // Late answers: another endpoint, another text, or a failed load change nothing.
    if (!c || c->suggestions != ep || trimmed(c->query[index].Peek()) != text || r.Err) return;
    c->suggest[index].Set(*r.Data);
  };
  Answer r = ep->Request(text, apply);
  // An answer that is ready at once is applied through update, not inside the change handler that
  // made the request; it passes the same checks as a late one.
  if (!r.Loading) update([apply, r] { apply(r); });
}

render::ComposerView Composer::composerView() {
  render::ComposerView v;
  v.Header = header();
  v.Height = 52;
  v.Error = err;
  v.Disabled = [s = sending, d = dropDraft] { return s() || d(); };
  // Stricter than Disabled: while the sender's signature is loading the composer can be edited,
  // but a message sent then would go without it.
  v.SendDisabled = [this] { return sending() || dropDraft() || loadingChoices(); };
  v.ScheduleOpen = scheduleOpen;
  v.SendDate = sendDate;
  v.SendTime = sendTime;
  ui::Memo<std::vector<model::Attachment>> rows([f = files] {
    std::vector<model::Attachment> out;
    const auto& all = f.Get();
    // A row's id is its position in files, so the ids are given out anew when the list changes.
    // OpenFile and RemoveFile take that position.
    for (size_t i = 0; i < all.size(); ++i)
      out.push_back(model::Attachment{std::to_string(i), all[i].Name, base::HumanBytes(all[i].Data.size()),
                                      all[i].ContentType});
    return out;
  });
  v.Files = rows.Reader();
  v.Alert = appIcons()["circle-alert"];
  v.Clip = appIcons()["paperclip"];
  v.Draft = appIcons()["file-pen"];
  v.Trash = appIcons()["trash-2"];
  v.Close = appIcons()["x"];
  v.Send = [this](base::Time at) { send(at); };
  v.SaveDraft = [this] { saveDraft(); };
  v.PickFiles = [this] { pickFiles(); };
  v.Discard = [this] { discard(); };
  v.AIButton = [this] { app::aiButton(*this); };
  v.AIBar = [this] { app::aiBar(*this); };
  v.FormatBar = [this] { formatBar(); };
  v.Body = [this] { app::bodyEditor(*this); };
  v.Drop = [this](const std::vector<std::string>& paths) { attachFiles(paths); };
  v.OpenFile = [this](int index) {
    const auto& all = files.Peek();
    // Guards against a position outside the present list, negative ones included, before the cast
    // to an unsigned type.
    if (index < 0 || static_cast<size_t>(index) >= all.size()) return;
    const mime::File& f = all[static_cast<size_t>(index)];
    mime::Part p;
    p.Filename = f.Name;
    p.ContentType = f.ContentType;
    p.Data = f.Data;
    p.Size = static_cast<int64_t>(f.Data.size());
    owner->parts().attachments.openAttachment(std::move(p));
  };
  v.RemoveFile = [this](int index) { removeFile(index); };
  v.FileIcon = [](std::string_view type) -> const ui::Svg& { return appIcons().mailIcons.FileIcon(type); };
  v.Now = [c = owner->services().core()] { return c->timings.Wall->Now().Local(); };
  return v;
}

void Composer::formatBar() {
  render::ComposerOptions([this] { return composerOptions(*this); });
  // The formatting bar keeps this plain pointer, so doc must not be replaced while the window is
  // open. Show hides the bar in Markdown mode, where the rich document is not what is being
  // edited.
  ui::RichDocument* d = doc.get();
  ui::Show([m = markdown] { return !m(); },
           [d, lo = linkOpen, lu = linkURL] { render::ComposerFormatting(*d, lo, lu); });
}

void Composer::pickFiles() {
  platform::FileDialogs& dialogs = *owner->services().opts.Platform.Dialogs;
  std::weak_ptr<Composer> self = weak_from_this();
  dialogs.OpenFiles(win ? win->Widget() : nullptr, "Adjuntar archivos", [self](std::vector<std::string> paths) {
    auto c = self.lock();
    if (!c || paths.empty()) return;
    // The dialog answers on its own thread, so the paths pass through update to the UI thread. The
    // record is locked again there because it can go away in between; a cancelled dialog gives no
    // paths and ends above.
    c->update([self, paths = std::move(paths)] {
      if (auto cmp = self.lock()) cmp->attachFiles(paths);
    });
  });
}

void Composer::attachFiles(std::vector<std::string> paths, std::optional<DropAnchor> anchor) {
  // Files that arrive after the window closed are dropped, as when a file dialog outlasts its
  // composer.
  if (paths.empty() || closed) return;
  if (owner->hooks().attachFiles) {
    owner->hooks().attachFiles(*this, std::move(paths), std::move(anchor));
    return;
  }
  app::attachFiles(*this, std::move(paths), std::move(anchor));
}

}  // namespace ostrel::app
