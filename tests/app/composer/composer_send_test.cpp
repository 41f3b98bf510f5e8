// The composer against the demo servers: a reply sent through the outbox
// and the SMTP sink, the undo of a send through the undo notice, a
// scheduled send, and drafts saved, replaced and discarded on the server.
#include <QCoreApplication>

#include "app/composer/composer.h"
#include "app/composer/composer_send.h"
#include "app/shell/startup.h"
#include "app/app_fixture.h"
#include "imap/types.h"
#include "imapserver/memory/store.h"
#include "mime/markdown.h"
#include "mime/parse.h"
#include "base/strings.h"
#include "store/store.h"

namespace ostrel::app {
namespace {

using testing::Fixture;
using Strings = std::vector<std::string>;

// The application over the demo account, its view and dialog layer in the
// harness, one wall clock for it and its engine.
struct Demo {
  Fixture f;
  base::FakeWallClock wall{base::Time::Now()};
  App* app = nullptr;
  store::Account acc;

  Demo() {
    Options o = f.options();
    o.Timings.Wall = &wall;
    o.EngineTimings.Wall = &wall;  // one civil time for send times and due checks
    app = &f.make(std::move(o));
    auto added = addDemoAccount(*app, *f.srv);
    EXPECT_TRUE(added) << (added ? "" : added.error().Text());
    if (added) acc = *added;
    f.h.Mount(
        [this] {
          ui::WithNotices([this] {
            app->View();
            app->mainDialogs->build();
          });
        },
        QSize(1000, 700));
    EXPECT_TRUE(app->Start());
    EXPECT_TRUE(f.until([&] { return inbox().size() >= 5 && !app->accounts.Peek().empty(); }));
  }

  // The mounted view reads the application: it goes first.
  ~Demo() { f.h.Mount([] {}); }

  std::vector<store::Message> inbox() {
    store::View v;
    v.Kind = std::string(store::ViewRole);
    v.Role = std::string(store::RoleInbox);
    auto t = app->Store()->Threads(base::Context::Background(), v, 100);
    std::vector<store::Message> out;
    if (t)
      for (auto& s : *t) out.push_back(s.Latest);
    return out;
  }
  store::Message inboxMessage(const std::string& subject) {
    for (auto& m : inbox())
      if (m.Subject == subject) return m;
    ADD_FAILURE() << "no message " << subject;
    return {};
  }
  // Both clocks on, then what fell due (the outbox's wake-up) runs.
  void pass(std::chrono::seconds d) {
    wall.Advance(d);
    f.advance(d);
  }
  // A composer to Carlos, open in its window.
  ComposerPtr compose(const std::string& subject) {
    ComposerPtr c = app->composers->newComposer();
    c->to().Set({"Carlos <carlos@ejemplo.es>"});
    c->subject.Set(subject);
    c->files.Set({mime::File{"nota.txt", "text/plain", "una nota", ""}});
    app->composers->openComposer(ComposeKind::New, c);
    // Sending waits for the sender's signatures.
    EXPECT_TRUE(f.until([&] { return !c->loadingChoices(); }));
    c->doc->SetText("Cuerpo de " + subject);
    return c;
  }
  size_t count(const std::string& mailbox) {
    auto n = f.srv->Count(mailbox);
    return n ? *n : 0;
  }
  // Server copies in the mailbox carrying the flag.
  size_t flagged(const std::string& mailbox, const std::string& flag) {
    auto mb = f.srv->user().mailbox(mailbox);
    if (!mb) return 0;
    imapserver::memory::MailboxView view(*mb);
    imap::SearchCriteria c;
    c.Flag = {flag};
    auto got = view.Search(imapserver::NumKind::UID, c, imap::SearchOptions{});
    return got.Count;
  }
  std::vector<mime::Parsed> sink() {
    std::vector<mime::Parsed> out;
    for (const std::string& raw : f.srv->Sent())
      if (auto p = mime::Parse(raw)) out.push_back(std::move(*p));
    return out;
  }
  std::vector<store::OutboxItem> outbox() {
    auto o = app->Store()->Outbox();
    return o ? *o : std::vector<store::OutboxItem>{};
  }
};

TEST(SendDemo, AReplyGoesOutIsFiledAndMarksTheOriginalAnswered) {
  Demo d;
  App& a = *d.app;
  store::Message orig = d.inboxMessage("Reader redesign: final review");
  ASSERT_NE(orig.ID, 0);
  const size_t sentBefore = d.count("Sent");

  a.composers->composeFor(ComposeKind::Reply, orig);
  ASSERT_TRUE(d.f.until([&] { return !a.composers->open.empty(); }));
  ComposerPtr c = a.composers->open.back();
  EXPECT_EQ(c->thread, orig.ThreadID);
  EXPECT_EQ(c->subject.Peek(), "Re: Reader redesign: final review");
  ASSERT_EQ(c->to().Peek().size(), 1u);
  c->send(base::Time());
  EXPECT_TRUE(c->sending.Peek());
  ASSERT_TRUE(d.f.until([&] { return a.dialogs.undo.Peek() != nullptr; }));
  EXPECT_FALSE(c->sending.Peek());
  EXPECT_TRUE(a.composers->open.empty());  // its window closed
  auto u = a.dialogs.undo.Peek();
  EXPECT_EQ(u->cmp, c);
  // A whole second, 6 to 7 s on.
  EXPECT_EQ(u->until.Nanosecond(), 0);
  EXPECT_GT(u->until.Sub(d.wall.Now()), std::chrono::seconds(6));
  EXPECT_LE(u->until.Sub(d.wall.Now()), std::chrono::seconds(7));
  // The notice lives until the send time.
  EXPECT_TRUE(d.f.h.Exists("notices/undo-" + std::to_string(u->id)));
  EXPECT_EQ(d.f.h.Text("notices/undo-" + std::to_string(u->id) + "/action"), "Deshacer");

  // Not due before its time; the wake-up at its time sends it.
  EXPECT_TRUE(d.sink().empty());
  d.pass(std::chrono::seconds(7));
  ASSERT_TRUE(d.f.until([&] { return d.sink().size() == 1; }));
  mime::Parsed sent = d.sink()[0];
  EXPECT_EQ(sent.InReplyTo, orig.MessageID);
  ASSERT_FALSE(sent.References.empty());
  EXPECT_EQ(sent.References.back(), orig.MessageID);
  EXPECT_EQ(sent.Subject, "Re: Reader redesign: final review");
  EXPECT_TRUE(d.f.until([&] { return d.count("Sent") == sentBefore + 1; }));
  EXPECT_TRUE(d.f.until([&] { return d.flagged("INBOX", "\\Answered") == 1; }));
}

TEST(SendDemo, AMarkdownMessageGoesOutAsItsSourceAndItsRendering) {
  Demo d;
  App& a = *d.app;
  ComposerPtr c = d.compose("Tabla");
  c->markdown.Set(true);
  const std::string source =
      "Hola **Carlos**:\n\n| pieza | precio |\n|---|---|\n| tuerca | ~~3~~ 2 |\n\n- [x] medir\n\n"
      "Más en https://ostrel.example/planos\n\n<span class=\"nota\">aparte</span>\n";
  c->markdownBody.Set(source);
  const std::string html = *mime::MarkdownToHTML(source);
  c->send(base::Time());
  ASSERT_TRUE(d.f.until([&] { return a.dialogs.undo.Peek() != nullptr; }));
  d.pass(std::chrono::seconds(7));
  ASSERT_TRUE(d.f.until([&] { return d.sink().size() == 1; }));
  mime::Parsed sent = d.sink()[0];
  EXPECT_EQ(sent.Subject, "Tabla");
  EXPECT_EQ(base::TrimSpace(sent.Text), base::TrimSpace(source));
  EXPECT_EQ(base::TrimSpace(sent.HTML), base::TrimSpace(html));
  for (const char* part : {"<table>", "<del>3</del>", "<a href=\"https://ostrel.example/planos\">", "checkbox",
                           "<span class=\"nota\">aparte</span>"})
    EXPECT_NE(sent.HTML.find(part), std::string::npos) << part;
}

TEST(SendDemo, UndoWithinThePeriodTakesItBackAndReopensTheComposerWhole) {
  Demo d;
  App& a = *d.app;
  ComposerPtr c = d.compose("Propuesta");
  c->send(base::Time());
  ASSERT_TRUE(d.f.until([&] { return a.dialogs.undo.Peek() != nullptr; }));
  auto u = a.dialogs.undo.Peek();
  const std::string notice = "notices/undo-" + std::to_string(u->id);
  ASSERT_TRUE(d.f.h.Exists(notice));
  ASSERT_EQ(d.outbox().size(), 1u);

  d.f.h.Click(notice + "/action");
  ASSERT_TRUE(d.f.until([&] { return !a.composers->open.empty(); }));
  EXPECT_TRUE(u->taking);
  EXPECT_TRUE(d.outbox().empty());
  // The same record, in a new window, as it was sent, without a draft.
  EXPECT_EQ(a.composers->open.back(), c);
  ASSERT_TRUE(c->win);
  EXPECT_EQ(c->to().Peek(), Strings{"Carlos <carlos@ejemplo.es>"});
  EXPECT_EQ(c->subject.Peek(), "Propuesta");
  EXPECT_EQ(c->doc->Text(), "Cuerpo de Propuesta");
  EXPECT_EQ(c->files.Peek().size(), 1u);
  EXPECT_EQ(c->draftID, 0);
  EXPECT_FALSE(c->sending.Peek());

  // A second undo does nothing.
  size_t toasts = d.f.toasts.size();
  a.composers->restoreSend(u, [&](ComposeKind, ComposerPtr) { ADD_FAILURE() << "reopened twice"; });
  d.f.h.Flush();
  EXPECT_EQ(d.f.toasts.size(), toasts);

  // Past its time and the wake-up nothing goes out: a later message due now
  // is the only one the sink gets.
  d.pass(std::chrono::seconds(7));
  store::OutboxItem later;
  later.AccountID = d.acc.ID;
  later.Raw = "From: demo@ostrel.example\r\nTo: eva@ejemplo.es\r\nSubject: Otro\r\n\r\nOtro\r\n";
  later.Recipients = {"eva@ejemplo.es"};
  later.Subject = "Otro";
  ASSERT_TRUE(a.Store()->QueueOutgoing(later));
  a.Engine()->KickOutbox();
  ASSERT_TRUE(d.f.until([&] { return !d.sink().empty(); }));
  d.f.h.Flush();
  auto got = d.sink();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Subject, "Otro");
}

TEST(SendDemo, UndoAfterTheSenderClaimedItSaysItWasSent) {
  Demo d;
  App& a = *d.app;
  ComposerPtr c = d.compose("Tarde");
  c->send(base::Time());
  ASSERT_TRUE(d.f.until([&] { return a.dialogs.undo.Peek() != nullptr; }));
  auto u = a.dialogs.undo.Peek();
  d.pass(std::chrono::seconds(7));
  ASSERT_TRUE(d.f.until([&] { return d.sink().size() == 1; }));
  bool reopened = false;
  a.composers->restoreSend(u, [&](ComposeKind, ComposerPtr) { reopened = true; });
  ASSERT_TRUE(d.f.until([&] {
    return std::find(d.f.toasts.begin(), d.f.toasts.end(), "Ya se ha enviado") != d.f.toasts.end();
  }));
  EXPECT_FALSE(reopened);
  EXPECT_TRUE(a.composers->open.empty());
}

TEST(SendDemo, AScheduledSendShowsItsTimeAndNoUndo) {
  Demo d;
  App& a = *d.app;
  const base::Time now = d.wall.Now().Local();
  int year = now.Year();
  base::Time at = base::Time::Date(year, 12, 24, 8, 0, 0, 0, base::Zone::Local());
  if (!at.After(now)) at = base::Time::Date(year + 1, 12, 24, 8, 0, 0, 0, base::Zone::Local());
  ComposerPtr c = d.compose("Felicitación");
  c->send(at);
  ASSERT_TRUE(d.f.until([&] { return a.composers->open.empty(); }));
  ASSERT_TRUE(d.f.until([&] {
    return std::find(d.f.toasts.begin(), d.f.toasts.end(), "Envío programado para el 24/12 a las 08:00") !=
           d.f.toasts.end();
  }));
  EXPECT_EQ(a.dialogs.undo.Peek(), nullptr);
  auto queued = d.outbox();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].SendAt, at);
  EXPECT_EQ(queued[0].To, "Carlos");
  EXPECT_EQ(queued[0].Recipients, Strings{"carlos@ejemplo.es"});
}

TEST(SuggestDemo, TypedTextAsksTheContactsAndAnEmptyFieldClearsAtOnce) {
  Demo d;
  App& a = *d.app;
  ComposerPtr c = d.compose("Sugerencias");
  c->query[1].Set(" tom ");
  ASSERT_TRUE(d.f.until([&] { return !c->suggest[1].Peek().empty(); }));
  for (const std::string& s : c->suggest[1].Peek()) EXPECT_NE(base::ToLower(s).find("tom"), std::string::npos) << s;
  EXPECT_LE(c->suggest[1].Peek().size(), 8u);
  EXPECT_TRUE(c->suggest[0].Peek().empty());
  c->query[1].Set("  ");
  EXPECT_TRUE(c->suggest[1].Peek().empty());
  // An answer for a text no longer typed is dropped.
  c->query[1].Set("priya");
  c->query[1].Set("zzz-nadie");
  ASSERT_TRUE(d.f.until([&] { return c->suggestions && !c->suggestions->Request("zzz-nadie").Loading; }));
  d.f.h.Flush();
  EXPECT_TRUE(c->suggest[1].Peek().empty());
  c->markSaved();  // nothing to keep: it closes without the question
  c->win->Close();
  d.f.h.Flush();
  EXPECT_EQ(c->suggestions, nullptr);  // dropped with the window
  (void)a;
}

size_t count(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<size_t>(std::count(v.begin(), v.end(), s));
}

TEST(DraftsDemo, TwoQuickSavesRunInTurnAndLeaveOneDraft) {
  Demo d;
  App& a = *d.app;
  ComposerPtr c = d.compose("Borrador");
  c->saveDraft();
  EXPECT_TRUE(c->saving);
  c->doc->SetText("Segunda versión");
  c->saveDraft();
  EXPECT_TRUE(c->resave);
  ASSERT_TRUE(d.f.until([&] { return count(d.f.toasts, "Borrador guardado") == 2 && !c->saving; }));
  EXPECT_NE(c->draftID, 0);
  EXPECT_EQ(c->err.Peek(), "");
  EXPECT_TRUE(d.f.until([&] { return d.count("Drafts") == 1; }));
  // The draft kept is the second version, and the composer knows its copy.
  auto stored = a.Store()->Messages({c->draftID});
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  auto parsed = a.Engine()->Parsed((*stored)[0]);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Text, "Segunda versión");

  // Sending from the draft removes it.
  c->send(base::Time());
  ASSERT_TRUE(d.f.until([&] { return a.composers->open.empty(); }));
  EXPECT_TRUE(d.f.until([&] { return d.count("Drafts") == 0; }));
}

TEST(DraftsDemo, ADiscardDuringASaveDeletesItsCopy) {
  Demo d;
  App& a = *d.app;
  ComposerPtr c = d.compose("Descartado");
  c->saveDraft();
  c->discard();
  EXPECT_TRUE(c->dropDraft.Peek());
  // The window waits for the save: a user's close is refused meanwhile.
  EXPECT_FALSE(c->win->Close());
  ASSERT_TRUE(d.f.until([&] { return a.composers->open.empty(); }));
  EXPECT_FALSE(c->dropDraft.Peek());
  EXPECT_EQ(c->draftID, 0);
  EXPECT_EQ(count(d.f.toasts, "Borrador guardado"), 0u);
  EXPECT_TRUE(d.f.until([&] { return d.count("Drafts") == 0; }));
}

// The autosave waits for a pause of DraftIdle and for DraftAutosave since
// the last save, then saves through the same path as "Guardar borrador".
TEST(DraftsDemo, TheAutosaveSavesAChangedComposerOnceThePersonPauses) {
  Demo d;
  App& a = *d.app;
  const Timings& t = a.core()->timings;
  ComposerPtr c = d.compose("Automático");
  ASSERT_TRUE(c->changed());
  // Typing on: every edit restarts the idle wait.
  for (auto typed = base::Clock::duration::zero(); typed <= t.DraftAutosave; typed += t.DraftIdle / 2) {
    d.f.advance(t.DraftIdle / 2);
    c->doc->InsertText(-1, ".");
    d.f.h.Flush();
  }
  EXPECT_FALSE(c->saving) << "saved while the person was typing";
  EXPECT_EQ(d.count("Drafts"), 0u);
  d.f.advance(t.DraftIdle);
  ASSERT_TRUE(d.f.until([&] { return count(d.f.toasts, "Borrador guardado") == 1 && !c->saving; }));
  EXPECT_FALSE(c->changed());
  EXPECT_NE(c->draftID, 0);
  EXPECT_TRUE(d.f.until([&] { return d.count("Drafts") == 1; }));
  // Changed again: not before DraftAutosave since that save, then it
  // replaces the draft.
  c->doc->InsertText(-1, " Más.");
  d.f.h.Flush();
  d.f.advance(t.DraftIdle);
  d.f.h.Flush();
  EXPECT_EQ(count(d.f.toasts, "Borrador guardado"), 1u);
  d.f.advance(t.DraftAutosave);
  ASSERT_TRUE(d.f.until([&] { return count(d.f.toasts, "Borrador guardado") == 2 && !c->saving; }));
  EXPECT_TRUE(d.f.until([&] { return d.count("Drafts") == 1; }));
  // Saved and unchanged, it closes without asking.
  EXPECT_TRUE(c->win->Close());
}

// Quitting saves every changed composer without asking; the next start says
// how many; an unchanged one leaves nothing.
TEST(DraftsDemo, QuittingSavesEveryChangedComposerAndTheNextStartSaysSo) {
  Demo d;
  App& a = *d.app;
  ComposerPtr one = d.compose("Uno");
  ComposerPtr two = d.compose("Dos");
  ComposerPtr same = a.composers->newComposer();
  a.composers->openComposer(ComposeKind::New, same);
  ASSERT_TRUE(d.f.until([&] { return !same->loadingChoices(); }));
  EXPECT_FALSE(same->changed()) << "the default signature is no change of the person's";
  EXPECT_EQ(a.composers->saveChanged(), 2);
  EXPECT_EQ(d.count("Drafts"), 2u);
  EXPECT_FALSE(one->changed());
  EXPECT_NE(one->draftID, 0);
  EXPECT_NE(two->draftID, 0);
  a.composers->noteQuitDrafts(2);
  // A window closed by the quit itself saves what changed since.
  two->doc->InsertText(-1, " y algo más");
  a.quitting = true;
  EXPECT_TRUE(two->win->Close());
  a.quitting = false;
  // The old copy leaves the server after the new one is in.
  EXPECT_TRUE(d.f.until([&] { return d.count("Drafts") == 2; })) << "the new version replaced the old";
  EXPECT_EQ(a.Store()->Setting(kQuitDraftsSetting, "0"), "3");
  a.composers->announceQuitDrafts();
  d.f.h.Flush();
  EXPECT_EQ(count(d.f.toasts, "Se guardaron 3 borradores."), 1u);
  a.composers->announceQuitDrafts();
  d.f.h.Flush();
  EXPECT_EQ(count(d.f.toasts, "Se guardaron 3 borradores."), 1u) << "said once";
}

// A message waiting in the outbox goes back whole: to the drafts (with an
// undo that queues it again) or into a composer keeping its send time.
TEST(OutboxDemo, AScheduledMessageBecomesADraftOrOpensAgainInTheComposer) {
  Demo d;
  App& a = *d.app;
  ComposerPtr c = d.compose("Programado");
  const base::Time at = base::Time::Unix(d.wall.Now().Unix() / 60 * 60 + 86400).Local();
  c->send(at);
  ASSERT_TRUE(d.f.until([&] { return a.composers->open.empty() && d.outbox().size() == 1; })) << c->err.Peek();
  const int64_t id = d.outbox().front().ID;

  a.composers->outboxToDrafts(id, std::string(store::OutboxQueued));
  ASSERT_TRUE(d.f.until(
      [&] { return d.outbox().empty() && d.count("Drafts") == 1 && a.dialogs.undoable.Peek() != nullptr; }));
  auto u = a.dialogs.undoable.Peek();
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->what, "Movido a borradores");
  a.mailActions->undoLast(u);
  ASSERT_TRUE(d.f.until([&] { return d.outbox().size() == 1 && d.count("Drafts") == 0; }));
  EXPECT_EQ(d.outbox().front().SendAt.Unix(), at.Unix());

  a.composers->editOutbox(d.outbox().front().ID, std::string(store::OutboxQueued));
  ASSERT_TRUE(d.f.until([&] { return a.composers->open.size() == 1; }));
  ComposerPtr e = a.composers->open.front();
  EXPECT_TRUE(d.outbox().empty());
  EXPECT_EQ(e->subject.Peek(), "Programado");
  EXPECT_EQ(e->doc->Text(), "Cuerpo de Programado");
  EXPECT_EQ(e->to().Peek(), (Strings{"Carlos <carlos@ejemplo.es>"}));
  EXPECT_EQ(e->files.Peek().size(), 1u);
  EXPECT_EQ(e->sendDate.Peek().Unix(), at.Unix());
  EXPECT_TRUE(e->changed()) << "held by the composer alone";
  // Gone meanwhile: it says so and opens nothing.
  const size_t said = d.f.toasts.size();
  a.composers->editOutbox(999, std::string(store::OutboxQueued));
  ASSERT_TRUE(d.f.until([&] { return d.f.toasts.size() > said; }));
  EXPECT_EQ(a.composers->open.size(), 1u);
}

}  // namespace
}  // namespace ostrel::app
