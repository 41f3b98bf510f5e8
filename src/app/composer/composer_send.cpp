// Building the composer's message, sending it through the outbox (now, with
// an undo period, or at a chosen time), saving it as a draft, discarding it,
// and taking an immediate send back.
#include "app/composer/composer_send.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

#include "app/common/services.h"
#include "app/composer/composer.h"
#include "base/format.h"
#include "base/io.h"
#include "base/strings.h"
#include "mime/html_from_text.h"
#include "store/store.h"

namespace ostrel::app {

namespace {

// Turns the composer's fields into one outgoing message and either queues it in the outbox or
// stores it as a draft. send and saveDraft check the state and build the message first, then leave
// the slow part to a job that reports back through update. Both take draftID out while they work
// and put it back on failure, so one operation at a time owns the stored draft. The flags sending,
// saving and dropDraft decide what may start: a save asked for during a save is repeated
// afterwards, and a discard during a save is completed by that save's answer. An immediate send
// leaves a record with which restoreSend can cancel the queue entry and reopen the same composer.
size_t trailingBreaks(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && text[text.size() - 1 - n] == '\n') ++n;
  return n;
}

// The body's text and HTML; trim drops its trailing empty paragraphs, on a
// copy so that the composer keeps them.
std::pair<std::string, std::string> richBody(const ui::RichDocument& doc, bool trim) {
  if (!trim || trailingBreaks(doc.Text()) == 0) return {doc.Text(), doc.HTML()};
  ui::RichDocument copy;
  copy.SetHTML(doc.HTML());
  const std::string text = copy.Text();
  // Counted again on the copy, whose text has been through HTML and need not end in the same
  // number of breaks.
  const int n = static_cast<int>(trailingBreaks(text));
  const int len = copy.Length();
  if (n > 0 && n <= len) {
    // For "Hola\n\n" n is 2 and len 6, so positions 4 to 6 go and "Hola" stays. A newline is one
    // byte and one character, so the byte count serves as a position.
    copy.Select(len - n, len);
    copy.RemoveSelection();
  }
  return {copy.Text(), copy.HTML()};
}

// The engine's delete (to the trash, or for good there), its undo dropped.
std::function<base::Status()> deleting(std::shared_ptr<engine::Engine> e, std::vector<int64_t> ids) {
  return [e = std::move(e), ids = std::move(ids)]() -> base::Status {
    auto undo = e->Delete(ids);
    if (!undo) return base::Fail(undo.error());
    return {};
  };
}

size_t codePoints(std::string_view s) {
  // Counts the bytes that start a character, so "año" with its 4 bytes gives 3.
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char ch) { return (ch & 0xC0) != 0x80; }));
}

// The paragraphs' texts with their quote levels.
std::vector<std::pair<std::string, int>> levels(const std::vector<ui::Paragraph>& ps) {
  std::vector<std::pair<std::string, int>> out;
  for (const ui::Paragraph& p : ps) out.emplace_back(p.text, p.quoteLevel);
  return out;
}

// Where the quoted original starts, while the editor still holds it as it
// was shown (at the end, unedited): the original is then sent as it came.
std::optional<int> keptQuote(const Composer& c) {
  if (c.quoteHTML.empty() || !c.doc) return std::nullopt;
  const ui::RichDocument& d = *c.doc;
  // With a document length of 50, a span ending at 49 or 50 passes, while one ending at 48 has
  // something after the quote and is rejected.
  auto span = d.TaggedSpan(kQuoteTag);
  // The last paragraph's end may or may not count as tagged.
  if (!span || span->start < 1 || span->start + span->length < d.Length() - 1) return std::nullopt;
  // Any edit within the quote that shows up in its Markdown ends the match, and buildMessage then
  // builds the whole body from the editor.
  if (d.MarkdownOf(span->start, d.Length()) != c.quoteShown) return std::nullopt;
  return span->start;
}

}  // namespace

base::Time immediateSendTime(base::Time now) {
  const int64_t s = now.Add(kUndoPeriod).Unix();
  // Unix() drops the fraction, so a second is added to keep the undo period from coming out short.
  // At 100.7 s with a period of P whole seconds the entry is due at 101 + P.
  return inZoneOf(base::Time::Unix(s + 1), now);
}

std::string scheduledNotice(base::Time at) {
  return "Envío programado para el " + at.Format("02/01") + " a las " + at.Format("15:04");
}

std::string trimTrailingBreaks(std::string_view text) {
  return std::string(text.substr(0, text.size() - trailingBreaks(text)));
}

store::OutboxItem outboxEntry(const mime::Outgoing& msg, std::string raw, int64_t accountID, base::Time sendAt) {
  store::OutboxItem it;
  it.AccountID = accountID;
  it.Raw = std::move(raw);
  it.Recipients = msg.Recipients();
  it.Subject = msg.Subject;
  // A joined text of the To addresses alone; the addresses for delivery are in Recipients.
  std::vector<std::string> to;
  for (const mime::Address& ad : msg.To) to.push_back(ad.Display());
  it.To = base::Join(to, ", ");
  it.SendAt = sendAt;
  return it;
}

base::Result<std::pair<mime::Outgoing, store::Account>> Composer::buildMessage(bool trimTrailing) {
  auto [acc, found] = account();
  if (!found) return base::Fail(base::Error("elige una cuenta remitente"));
  mime::Outgoing m;
  m.From = mime::Address{acc.DisplayName, acc.Email};
  // The account supplies the sender and a chosen identity overrides it: its address in any case,
  // its name only when it has one.
  if (auto [id, has] = ui::Untrack([this] { return identity(); }); has) {
    m.From.Email = id.Email;
    if (!id.Name.empty()) m.From.Name = id.Name;
    if (!id.ReplyTo.empty()) m.ReplyTo = mime::ParseAddressList(id.ReplyTo);
  }
  // The order has to match lists, where 0, 1 and 2 are To, Cc and Bcc.
  std::vector<mime::Address>* fields[] = {&m.To, &m.Cc, &m.Bcc};
  for (int i = 0; i < 3; ++i)
    for (const std::string& entry : lists[i].Peek()) {
      std::vector<mime::Address> got = mime::ParseAddressList(entry);
      fields[i]->insert(fields[i]->end(), got.begin(), got.end());
    }
  m.Subject = std::string(base::TrimSpace(subject.Peek()));
  if (markdown.Peek()) {
    const std::string& source = markdownBody.Peek();
    auto html = owner->hooks().markdownHTML(source);
    if (!html) return base::Fail(std::move(html.error()));
    // The source itself serves as the plain text part. Trimming touches only this part, as the
    // HTML is made from the whole source.
    m.Text = trimTrailing ? trimTrailingBreaks(source) : source;
    m.HTML = std::move(*html);
  } else if (auto quote = keptQuote(*this)) {
    // The person's part above the original: its paragraphs (without the
    // empty ones at its end when sending), then the original as it came.
    std::vector<ui::Paragraph> own;
    for (ui::Paragraph& p : doc->Paragraphs())
      if (p.start < *quote) own.push_back(std::move(p));
    if (trimTrailing)
      while (!own.empty() && own.back().text.empty()) own.pop_back();
    // The end of the last paragraph kept, in characters: one that starts at 6 with the text
    // "Adiós" ends at 11, although the text has 6 bytes. HTMLOf up to here leaves out the same
    // empty paragraphs as the text part.
    const int end = own.empty() ? 0 : own.back().start + static_cast<int>(codePoints(own.back().text));
    m.Text = quotedPlainText(levels(own));
    // The blank line separates the reply from the original, so it is left out when nothing was
    // written above.
    if (!own.empty()) m.Text += "\n\n";
    m.Text += quoteText;
    m.HTML = (own.empty() ? std::string() : mime::ParagraphsToDivs(doc->HTMLOf(0, end))) + quoteHTML;
  } else {
    std::string html = richBody(*doc, trimTrailing).second;
    // Quote levels and the signature separator come from the paragraphs.
    std::vector<ui::Paragraph> ps = doc->Paragraphs();
    // richBody trimmed only its own copy, so the paragraphs taken from the editor are trimmed
    // again to keep the text and HTML parts alike.
    if (trimTrailing)
      while (!ps.empty() && ps.back().text.empty()) ps.pop_back();
    m.Text = quotedPlainText(levels(ps));
    m.HTML = mime::ParagraphsToDivs(html);
  }
  m.InReplyTo = inReplyTo;
  m.References = references;
  m.Attachments = files.Peek();
  m.ExtraHeaders["X-Mailer"] = "Ostrel";
  return std::make_pair(std::move(m), std::move(acc));
}

void Composer::send(base::Time at) {
  // From and Reply-To come from the identity, so no message is built before it is there.
  if (ui::Untrack([this] { return loadingChoices(); })) {
    err.Set("Espera a que se cargue la identidad.");
    return;
  }
  if (sending.Peek() || dropDraft.Peek()) return;
  // While a save runs draftID is 0, and a send would not know which draft to delete afterwards.
  if (saving) {
    err.Set("Espera a que se guarde el borrador.");
    return;
  }
  // Files still being read are not in the list yet and would be missing from the message.
  if (attaching > 0) {
    err.Set("Espera a que se terminen de adjuntar los archivos.");
    return;
  }
  auto built = buildMessage(true);
  if (!built) {
    err.Set(built.error().Text());
    return;
  }
  if (built->first.Recipients().empty()) {
    err.Set("Añade al menos un destinatario.");
    return;
  }
  // A zero time means sending now, with the undo period.
  const bool scheduled = !at.IsZero();
  const base::WallClock* wall = owner->services().core()->timings.Wall;
  // Queued as it stands, a past time would go out at the sender's next pass.
  if (scheduled && !at.After(wall->Now())) {
    err.Set("La hora elegida ya ha pasado. Elige una hora futura.");
    return;
  }
  const int64_t orig = original;
  const ComposeKind k = kind;
  // The job holds the id from here on. It returns to the composer only through fail; after a
  // successful send the draft is deleted.
  const int64_t draft = std::exchange(draftID, 0);
  sending.Set(true);
  err.Set("");

  Services* app = &owner->services();
  ComposerPtr self = shared_from_this();
  app->run("Enviar", app->mutate([app, self, msg = std::move(built->first), accountID = built->second.ID, scheduled,
                                  at, wall, orig, k, draft, st = app->Store(), e = app->Engine(),
                                  core = std::weak_ptr<Core>(app->core())]() -> base::Status {
    // Gives the composer back as it was, with its draft and the reason on show. The job itself
    // then returns an empty Status, since the error is already in the composer.
    auto fail = [self, draft](const base::Error& er) {
      self->update([self, draft, text = er.Text()] {
        self->draftID = draft;
        self->sending.Set(false);
        self->err.Set(text);
      });
    };
    base::StringWriter w;
    if (auto id = mime::Build(w, msg); !id) {
      fail(id.error());
      return {};
    }
    // Taken after the message is built, so that a long build doesn't use up the undo period.
    const base::Time sendAt = scheduled ? at : immediateSendTime(wall->Now());
    // The message counts as sent once this succeeds. The flag on the original and the removal of
    // the draft come later, so a failed queueing leaves both untouched.
    auto id = st->QueueOutgoing(outboxEntry(msg, w.Str(), accountID, sendAt));
    if (!id) {
      fail(id.error());
      return {};
    }
    if (orig != 0) {
      const char* flag = k == ComposeKind::Forward ? "forwarded" : "answered";
      // A job of its own: if marking the original fails, the send still stands.
      app->run("Marcar respondido", app->mutate([e, orig, flag]() -> base::Status {
        auto undo = e->SetFlagWithUndo({orig}, flag, true);
        if (!undo) return base::Fail(undo.error());
        return {};
      }));
    }
    if (draft != 0) {
      app->run("Borrar borrador", app->mutate(deleting(e, {draft})));
    }
    self->update([self] {
      self->sending.Set(false);
      self->leaving = true;
      self->closeWindow();
    });
    app->update([app, self, scheduled, sendAt, entry = *id, wall, core] {
      if (scheduled) {
        app->toast(scheduledNotice(sendAt));
        return;
      }
      // The record holds the composer itself, so its content stays in memory for restoreSend after
      // the window has closed.
      auto u = std::make_shared<UndoSend>();
      u->id = entry;
      u->cmp = self;
      u->until = sendAt;
      app->dialogs.undo.Set(u);
      // Core is held weakly so that this job doesn't prolong its life. When it is gone or
      // cancelled no timer is set.
      auto c = core.lock();
      if (!c || c->cancelled()) return;
      base::Duration left = sendAt.Sub(wall->Now());
      // This update may run after the due time: one second late gives -1 s, which becomes 0 and
      // kicks the outbox at once.
      if (left < base::Duration::zero()) left = base::Duration::zero();
      app->after(std::chrono::duration_cast<base::Clock::duration>(left), [e = app->Engine()] { e->KickOutbox(); });
    });
    return {};
  }));
}

void Composer::saveDraft() {
  if (ui::Untrack([this] { return loadingChoices(); })) {
    err.Set("Espera a que se cargue la identidad.");
    return;
  }
  if (sending.Peek() || dropDraft.Peek()) return;
  if (saving) {
    // The running save has an older content, so the request is remembered and carried out when it
    // answers.
    resave = true;
    return;
  }
  if (attaching > 0) {
    err.Set("Espera a que se terminen de adjuntar los archivos.");
    return;
  }
  // Trailing empty paragraphs are kept, so the draft reopens as it was left.
  auto built = buildMessage(false);
  if (!built) {
    err.Set(built.error().Text());
    return;
  }
  const int64_t old = std::exchange(draftID, 0);
  saving = true;
  ComposerPtr self = shared_from_this();
  // contentState() is taken along with the message. The later comparison then shows what was typed
  // during the save, which a state read at the end would hide.
  std::thread([self, msg = std::move(built->first), accountID = built->second.ID, old,
               e = owner->services().Engine(), mail = owner->services().mailQueries.mailData,
               state = contentState()] {
    base::Status st;
    int64_t fresh = 0;
    base::StringWriter w;
    auto mid = mime::Build(w, msg);
    if (!mid) {
      st = base::Fail(mid.error());
    } else {
      st = e->ReplaceDraft(accountID, w.Str(), old);
    }
    // The new draft is looked up by its Message-ID even if ReplaceDraft failed, because it may
    // have been stored before the failure and a discard has to find it.
    if (mid && !mid->empty()) {
      auto found = mail->Draft(accountID, *mid);
      if (!found) {
        // The first failure is the one reported; the lookup's error counts only when the
        // replacement went well.
        if (st) st = base::Fail(found.error());
      } else {
        fresh = *found;
      }
    }
    self->update([self, st = std::move(st), fresh, old, state] {
      self->saving = false;
      const bool again = std::exchange(self->resave, false);
      if (self->dropDraft.Peek()) {
        std::vector<int64_t> ids;
        if (fresh != 0) ids.push_back(fresh);
        // After a failed replacement the old draft may still exist and goes too. With old 7 and
        // fresh 9 a good save deletes {9}; a failed one that found nothing deletes {7}.
        if (!st && old != 0 && old != fresh) ids.push_back(old);
        self->finishDiscard(std::move(ids));
        return;
      }
      if (!st) {
        // The old draft stays the one the next save replaces, and the window stays open with the
        // error instead of closing.
        self->draftID = old;
        self->closeAfterSave = false;
        self->err.Set("No se pudo guardar el borrador: " + st.error().Text());
        return;
      }
      self->draftID = fresh;
      self->savedState = state;
      self->lastSave = self->owner->services().core()->timings.Clock->Now();
      self->owner->services().toast("Borrador guardado");
      // The repeat comes before the closing below, so closeAfterSave stays set and is acted on by
      // the second save's answer.
      if (again) {
        self->saveDraft();
        return;
      }
      if (self->win && !self->closed) {
        // The wish to close is used up here either way; if something was typed during the save the
        // window stays open.
        if (std::exchange(self->closeAfterSave, false) && !self->changed()) {
          self->leaving = true;
          self->closeWindow();
          return;
        }
        self->win->Notices().Show(ui::Notice{.id = "draft-saved", .title = "Borrador guardado"});
      }
      // Typed while it was saved: the autosave comes back for the rest.
      if (self->changed()) self->scheduleAutosave(self->owner->services().core()->timings.DraftIdle);
    });
  }).detach();
}

void Composer::discard() {
  if (sending.Peek() || dropDraft.Peek()) return;
  // The id of the draft being written isn't known yet, so the save's answer does the deleting.
  // Until then dropDraft blocks sending and further saves.
  if (saving) {
    dropDraft.Set(true);
    resave = false;
    return;
  }
  std::vector<int64_t> ids;
  if (draftID != 0) ids.push_back(draftID);
  finishDiscard(std::move(ids));
}

void Composer::finishDiscard(std::vector<int64_t> ids) {
  dropDraft.Set(false);
  leaving = true;
  draftID = 0;
  // A message that was never saved has nothing to delete and only closes.
  if (!ids.empty()) {
    Services& s = owner->services();
    s.run("Descartar borrador", s.mutate(deleting(s.Engine(), std::move(ids))));
  }
  closeWindow();
}

void Composers::restoreSend(const std::shared_ptr<UndoSend>& undo,
                            std::function<void(ComposeKind, ComposerPtr)> open) {
  // One attempt per record, so a second click can't cancel and reopen twice.
  if (!undo || undo->taking) return;
  undo->taking = true;
  Services* self = &s_;
  s_.run("Deshacer envío", s_.mutate([self, undo, open = std::move(open), st = s_.Store()]() -> base::Status {
        // Only an entry still in the queued state is cancelled. A false result, unlike an error,
        // means it had already left that state.
        auto removed = st->CancelOutbox(undo->id, {std::string(store::OutboxQueued)});
        self->update([self, undo, open, removed] {
          if (!removed) {
            self->toast(removed.error().Text());
            return;
          }
          if (!*removed) {
            self->toast("Ya se ha enviado");
            return;
          }
          ComposerPtr c = undo->cmp;
          if (!c) return;
          // The flags are cleared because send and saveDraft refuse to start while they are set.
          c->sending.Set(false);
          c->saving = false;
          c->dropDraft.Set(false);
          // The send deleted the stored draft, so the text now exists only in this composer and
          // must count as unsaved.
          c->markUnsaved();
          if (open) open(c->kind, c);
        });
        return {};
      }));
}

}  // namespace ostrel::app
