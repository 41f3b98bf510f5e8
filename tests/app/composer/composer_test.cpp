// The composer without servers: prefilling from a message, the sender's
// identity, the message built from the composer, the order of the send
// checks, the send and proposal times, the close guard, and screenshots.
#include "app/composer/composer.h"

#include <filesystem>

#include "app/composer/composer_send.h"
#include "mime/markdown.h"
#include "app/app_fixture.h"
#include "base/event.h"
#include "ui/core/async.h"

namespace ostrel::app {
namespace {

using testing::Fixture;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

mime::Address ad(std::string name, std::string email) { return mime::Address{std::move(name), std::move(email)}; }

base::Time madrid(int y, int mo, int d, int h, int mi, int s = 0, int ns = 0) {
  return base::Time::Date(y, mo, d, h, mi, s, ns, base::Zone::Local());
}

// Two accounts: Ana (with the alias "ventas@ana.es") and Berta (with
// "b2@berta.es"), as the sidebar load leaves them.
struct Accounts {
  Fixture f;
  App* app = nullptr;
  store::Account ana, berta;

  // options: what a test changes in the application's options.
  explicit Accounts(const std::function<void(Options&)>& options = {}) {
    Options o = f.options();
    if (options) options(o);
    app = &f.make(std::move(o));
    ana.ID = 1;
    ana.Email = "ana@ana.es";
    ana.DisplayName = "Ana";
    berta.ID = 2;
    berta.Email = "berta@berta.es";
    berta.DisplayName = "Berta";
    app->accounts.Set({ana, berta});
    store::Identity sales{.ID = 10, .AccountID = 1, .Email = "ventas@ana.es", .Name = "Ventas", .ReplyTo = "equipo@ana.es"};
    store::Identity other{.ID = 11, .AccountID = 1, .Email = "otra@ana.es"};
    store::Identity b2{.ID = 20, .AccountID = 2, .Email = "b2@berta.es"};
    app->idents.Set({{1, {sales, other}}, {2, {b2}}});
  }
  store::Message stored(int64_t account, mime::Address from) {
    store::Message m;
    m.ID = 77;
    m.AccountID = account;
    m.ThreadID = 5;
    m.From = std::move(from);
    return m;
  }
};

// A message from Carlos to Ana and Dora, with a copy to Berta's alias.
mime::Parsed incoming() {
  mime::Parsed p;
  p.MessageID = "m1@carlos.es";
  p.References = {"m0@carlos.es"};
  p.Subject = "RE: fwd: Re:  Presupuesto";
  p.From = {ad("Carlos", "carlos@carlos.es")};
  p.To = {ad("", "ANA@ana.es"), ad("Dora", "dora@dora.es")};
  p.Cc = {ad("", "b2@berta.es"), ad("Dora", "dora@dora.es"), ad("", "eva@eva.es"), ad("Nadie", "")};
  p.Text = "Hola";
  return p;
}

TEST(Prefill, RepliesForwardsAndDrafts) {
  Accounts s;
  App& a = *s.app;
  struct Case {
    std::string name;
    ComposeKind kind;
    std::function<void(mime::Parsed&)> edit;
    mime::Address storedFrom;
    Strings to, cc;
    std::string subject, from;
  };
  const mime::Address carlos = ad("Carlos", "carlos@carlos.es");
  std::vector<Case> cases = {
      {"reply to the sender", ComposeKind::Reply, nullptr, carlos, {"Carlos <carlos@carlos.es>"}, {}, "Re: Presupuesto",
       "ana@ana.es"},
      {"Reply-To wins", ComposeKind::Reply, [](mime::Parsed& p) { p.ReplyTo = {ad("", "lista@lista.es")}; }, carlos,
       {"lista@lista.es"}, {}, "Re: Presupuesto", "ana@ana.es"},
      {"own message goes to its To", ComposeKind::Reply,
       [](mime::Parsed& p) { p.From = {ad("Ventas", "ventas@ana.es")}; }, ad("Ventas", "VENTAS@ana.es"),
       {"Dora <dora@dora.es>"}, {}, "Re: Presupuesto", "ana@ana.es"},
      // Own addresses (of every account) never appear, nothing twice, To not repeated in Cc.
      {"reply to all", ComposeKind::ReplyAll, nullptr, carlos, {"Carlos <carlos@carlos.es>"},
       {"Dora <dora@dora.es>", "eva@eva.es"}, "Re: Presupuesto", "ana@ana.es"},
      {"answered from the first identity named", ComposeKind::Reply,
       [](mime::Parsed& p) { p.DeliveredTo = {ad("", "OTRA@ana.es"), ad("", "Ventas@ANA.es")}; }, carlos,
       {"Carlos <carlos@carlos.es>"}, {}, "Re: Presupuesto", "ventas@ana.es"},
      {"forward", ComposeKind::Forward, nullptr, carlos, {}, {}, "Fwd: Presupuesto", "ana@ana.es"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mime::Parsed p = incoming();
    if (c.edit) c.edit(p);
    ComposerPtr cmp = a.composers->prefill(c.kind, p, s.stored(1, c.storedFrom));
    EXPECT_EQ(cmp->to().Peek(), c.to);
    EXPECT_EQ(cmp->cc().Peek(), c.cc);
    EXPECT_EQ(cmp->showCc.Peek(), !c.cc.empty());
    EXPECT_EQ(cmp->subject.Peek(), c.subject);
    EXPECT_EQ(cmp->from.Peek(), c.from);
    EXPECT_EQ(cmp->original, 77);
    EXPECT_EQ(cmp->references, (Strings{"m0@carlos.es", "m1@carlos.es"}));
    EXPECT_EQ(cmp->inReplyTo, c.kind == ComposeKind::Forward ? "" : "m1@carlos.es");
    ASSERT_TRUE(cmp->doc);
    // An empty line to write in above the quoted or forwarded text.
    EXPECT_EQ(cmp->doc->Text().substr(0, 1), "\n") << cmp->doc->Text();
    EXPECT_NE(cmp->doc->Text().find("Hola"), std::string::npos);
  }
}

// What a reply sends: the person's text above the original kept whole as it
// came (not the editor's simpler form of it), and the original's text
// quoted line by line; once the person edits inside the quote, what they see.
TEST(BuildMessage, AReplySendsTheWholeOriginalUntilItsQuoteIsEdited) {
  Accounts s;
  App& a = *s.app;
  mime::Parsed p = incoming();
  p.Text = "";
  p.HTML =
      "<p>Primero</p><table><tr><td>Celda A</td><td>Celda B</td></tr></table>"
      "<ul><li>uno</li><li>dos</li></ul><p>Último</p><img src=\"https://t.example/p.gif\" width=1 height=1>"
      "<img src=\"cid:logo@carlos\" alt=\"logo\">";
  mime::Part logo;
  logo.Inline = true;
  logo.ContentID = "logo@carlos";
  logo.ContentType = "image/png";
  logo.Data = "png";
  mime::Part other = logo;
  other.ContentID = "unused@carlos";
  mime::Part file;
  file.Filename = "informe.pdf";
  p.Parts = {logo, other, file};
  ComposerPtr c = a.composers->prefill(ComposeKind::Reply, p, s.stored(1, ad("Carlos", "carlos@carlos.es")));
  EXPECT_EQ(c->doc->GetSelection(), (ui::Selection{0, 0})) << "the caret is above the quote";
  c->doc->InsertText(-1, "Mi respuesta");
  auto built = c->buildMessage(true);
  ASSERT_TRUE(built) << built.error().Text();
  const std::string& html = built->first.HTML;
  EXPECT_EQ(html.find("<div>Mi respuesta"), 0u) << html;
  EXPECT_LT(html.find("Mi respuesta"), html.find("<blockquote"));
  const std::string quote = html.substr(html.find("<blockquote"));
  for (const char* kept : {"<p>Primero</p>", "<td>Celda A</td><td>Celda B</td>", "<li>dos</li>", "<p>Último</p>"})
    EXPECT_NE(quote.find(kept), std::string::npos) << kept << "\n" << html;
  EXPECT_EQ(quote.find("</blockquote>"), quote.size() - 13) << "one block, at the end";
  EXPECT_EQ(html.find("t.example"), std::string::npos);
  // The picture the quote shows goes along; other parts and files do not.
  ASSERT_EQ(built->first.Attachments.size(), 1u);
  EXPECT_EQ(built->first.Attachments[0].ContentID, "logo@carlos");
  EXPECT_NE(quote.find("cid:logo@carlos"), std::string::npos);
  const std::string& text = built->first.Text;
  EXPECT_EQ(text.rfind("Mi respuesta\n\nCarlos wrote:\n> Primero\n", 0), 0u) << text;
  EXPECT_NE(text.find("> • dos"), std::string::npos) << text;
  EXPECT_EQ(text.find("\nPrimero"), std::string::npos) << text;

  // Edited inside the quote: the editor's form, its quotes still "> ".
  const int at = static_cast<int>(c->doc->Text().find("Primero"));
  c->doc->InsertText(at, "Dijo: ");
  built = c->buildMessage(true);
  ASSERT_TRUE(built);
  EXPECT_NE(built->first.HTML.find("Dijo: Primero"), std::string::npos) << built->first.HTML;
  EXPECT_NE(built->first.Text.find("> Dijo: Primero"), std::string::npos) << built->first.Text;
  EXPECT_EQ(built->first.HTML.find("t.example"), std::string::npos);
}

TEST(Prefill, AForwardCarriesFilesAndImagesWithAContentID) {
  Accounts s;
  mime::Parsed p = incoming();
  p.Parts = {mime::Part{.PartID = "2", .Filename = "a.pdf", .ContentType = "application/pdf", .Data = "%PDF"},
             mime::Part{.PartID = "3", .Filename = "logo.png", .ContentType = "image/png", .ContentID = "logo@x",
                        .Inline = true, .Data = "png1"},
             mime::Part{.PartID = "4", .Filename = "suelta.png", .ContentType = "image/png", .Inline = true,
                        .Data = "png2"}};
  ComposerPtr c = s.app->composers->prefill(ComposeKind::Forward, p, s.stored(1, ad("", "carlos@carlos.es")));
  const auto& files = c->files.Peek();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], (mime::File{"a.pdf", "application/pdf", "%PDF", ""}));
  EXPECT_EQ(files[1], (mime::File{"logo.png", "image/png", "png1", "logo@x"}));
}

TEST(Prefill, ADraftKeepsItsFieldsSenderAndTrailingLines) {
  Accounts s;
  mime::Parsed p;
  p.MessageID = "d1@ana.es";
  p.InReplyTo = "m1@carlos.es";
  p.References = {"m0@carlos.es", "m1@carlos.es"};
  p.Subject = "Re: Presupuesto";
  p.From = {ad("Ventas", "VENTAS@ana.es")};
  p.To = {ad("Carlos", "carlos@carlos.es"), ad("", "ana@ana.es")};
  p.Bcc = {ad("", "eva@eva.es")};
  p.HTML = "<div>Hola</div><div>Adiós</div>";
  p.Text = "Hola\nAdiós\n\n";
  ComposerPtr c = s.app->composers->prefill(ComposeKind::Draft, p, s.stored(1, ad("", "ventas@ana.es")));
  EXPECT_EQ(c->from.Peek(), "ventas@ana.es");  // as the identity spells it
  EXPECT_EQ(c->to().Peek(), Strings{"Carlos <carlos@carlos.es>"});
  EXPECT_EQ(c->bcc().Peek(), Strings{"eva@eva.es"});
  EXPECT_TRUE(c->showCc.Peek());
  EXPECT_EQ(c->subject.Peek(), "Re: Presupuesto");
  EXPECT_EQ(c->inReplyTo, "m1@carlos.es");
  EXPECT_EQ(c->references, p.References);
  EXPECT_EQ(c->draftID, 77);
  EXPECT_EQ(c->original, 0);
  EXPECT_EQ(c->doc->Text(), "Hola\nAdiós\n\n");

  // A text-only draft is its text; nothing is added.
  p.HTML.clear();
  p.Text = "Uno\n\nDos";
  c = s.app->composers->prefill(ComposeKind::Draft, p, s.stored(1, ad("", "ventas@ana.es")));
  EXPECT_EQ(c->doc->Text(), "Uno\n\nDos");
}

TEST(Prefill, TheSenderOfANewComposerFollowsTheShownAccount) {
  Accounts s;
  App& a = *s.app;
  ComposerPtr c = a.composers->setupComposer(ComposeKind::New, nullptr);
  EXPECT_EQ(c->from.Peek(), "ana@ana.es");  // all accounts: the first
  EXPECT_EQ(c->doc->Text(), "");
  store::View v;
  v.Kind = std::string(store::ViewRole);
  v.Role = std::string(store::RoleInbox);
  v.AccountID = 2;
  a.view.Set(v);
  EXPECT_EQ(a.composers->setupComposer(ComposeKind::New, nullptr)->from.Peek(), "berta@berta.es");
  // A chosen sender stays.
  EXPECT_EQ(a.composers->setupComposer(ComposeKind::New, c)->from.Peek(), "ana@ana.es");
}

TEST(Identity, AnySpellingOfTheSenderFindsItsIdentityAndAccount) {
  Accounts s;
  ComposerPtr c = s.app->composers->newComposer();
  c->from.Set("B2@Berta.ES");
  auto [id, found] = c->identity();
  ASSERT_TRUE(found);
  EXPECT_EQ(id.ID, 20);
  EXPECT_EQ(c->account().first.ID, 2);
  c->from.Set("Ana@ANA.es");
  EXPECT_FALSE(c->identity().second);  // an account's own address is no identity
  EXPECT_EQ(c->account().first.ID, 1);
  c->from.Set("nadie@nadie.es");
  EXPECT_FALSE(c->account().second);
}

TEST(BuildMessage, FieldsSenderAndTrailingLines) {
  Accounts s;
  ComposerPtr c = s.app->composers->setupComposer(ComposeKind::New, nullptr);
  c->from.Set("ventas@ana.es");
  c->to().Set({"Carlos <carlos@carlos.es>, dora@dora.es", "nada"});
  c->bcc().Set({"CARLOS@carlos.es"});
  c->subject.Set("  Presupuesto \n");
  c->doc->SetText("Hola\n\n");
  c->files.Set({mime::File{"a.txt", "text/plain", "x", ""}});
  c->inReplyTo = "m1@carlos.es";
  c->references = {"m0@carlos.es", "m1@carlos.es"};

  auto sent = c->buildMessage(true);
  ASSERT_TRUE(sent) << sent.error().Text();
  const mime::Outgoing& m = sent->first;
  EXPECT_EQ(sent->second.ID, 1);
  EXPECT_EQ(m.From, ad("Ventas", "ventas@ana.es"));
  EXPECT_EQ(m.ReplyTo, std::vector<mime::Address>{ad("", "equipo@ana.es")});
  EXPECT_EQ(m.To, (std::vector<mime::Address>{ad("Carlos", "carlos@carlos.es"), ad("", "dora@dora.es")}));
  EXPECT_EQ(m.Recipients(), (Strings{"carlos@carlos.es", "dora@dora.es"}));
  EXPECT_EQ(m.Subject, "Presupuesto");
  EXPECT_EQ(m.Text, "Hola");
  EXPECT_EQ(m.HTML.find("<p"), std::string::npos);
  EXPECT_NE(m.HTML.find("<div"), std::string::npos);
  EXPECT_EQ(m.InReplyTo, "m1@carlos.es");
  EXPECT_EQ(m.References, c->references);
  EXPECT_EQ(m.Attachments, c->files.Peek());
  EXPECT_EQ(m.ExtraHeaders.at("X-Mailer"), "Ostrel");
  EXPECT_EQ(c->doc->Text(), "Hola\n\n");  // the composer keeps them

  auto draft = c->buildMessage(false);
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->first.Text, "Hola\n\n");

  // An identity without a name keeps the account's; without a reply-to, none.
  c->from.Set("otra@ana.es");
  EXPECT_EQ(c->buildMessage(true)->first.From, ad("Ana", "otra@ana.es"));
  EXPECT_TRUE(c->buildMessage(true)->first.ReplyTo.empty());
  c->from.Set("ana@ana.es");
  EXPECT_EQ(c->buildMessage(true)->first.From, ad("Ana", "ana@ana.es"));

  c->from.Set("nadie@nadie.es");
  auto none = c->buildMessage(true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "elige una cuenta remitente");

  // Markdown: the source as the text, cmark-gfm's rendering as the HTML.
  c->from.Set("ana@ana.es");
  c->markdown.Set(true);
  c->markdownBody.Set("Hola **Carlos**\n\n| a | b |\n|---|---|\n| 1 | ~~2~~ |\n\n");
  auto md = c->buildMessage(true);
  ASSERT_TRUE(md) << md.error().Text();
  EXPECT_EQ(md->first.Text, "Hola **Carlos**\n\n| a | b |\n|---|---|\n| 1 | ~~2~~ |");
  EXPECT_EQ(md->first.HTML, *mime::MarkdownToHTML(c->markdownBody.Peek()));
  EXPECT_NE(md->first.HTML.find("<del>2</del>"), std::string::npos);
}

TEST(BuildMessage, AMarkdownComposerWhoseConverterFailsCannotBuild) {
  Accounts s([](Options& o) {
    o.MarkdownHTML = [](std::string_view) -> base::Result<std::string> {
      return base::Fail(base::Error("sin conversor"));
    };
  });
  ComposerPtr c = s.app->composers->setupComposer(ComposeKind::New, nullptr);
  c->from.Set("ana@ana.es");
  c->to().Set({"carlos@carlos.es"});
  c->markdown.Set(true);
  c->markdownBody.Set("Hola **Carlos**");
  for (bool sending : {true, false}) {
    auto built = c->buildMessage(sending);
    ASSERT_FALSE(built) << sending;
    EXPECT_EQ(built.error().Text(), "sin conversor") << sending;
  }
  // The same composer in plain text builds.
  c->markdown.Set(false);
  EXPECT_TRUE(c->buildMessage(true));
}

TEST(Send, ChecksInOrderAndRefusesWithoutQueuing) {
  Accounts s;
  App& a = *s.app;
  base::FakeWallClock wall(madrid(2026, 12, 20, 10, 0));
  a.core()->timings.Wall = &wall;

  // The choices of an options bar that are still loading.
  base::Event release;
  ui::Scope scope = ui::Scope::Create();
  std::shared_ptr<ui::Async<composerChoices>> choices;
  scope.Run([&] {
    choices = std::make_shared<ui::Async<composerChoices>>(ui::MakeAsync<int, composerChoices>(
        [] { return 1; },
        [&release](const base::Context&, const int&) -> base::Result<composerChoices> {
          release.Wait();
          return composerChoices{};
        }));
  });
  ASSERT_TRUE(choices->Loading());

  ComposerPtr c = a.composers->setupComposer(ComposeKind::New, nullptr);
  c->from.Set("nadie@nadie.es");
  c->choices = choices;
  c->sending.Set(true);
  c->saving = true;
  c->attaching = 2;
  c->draftID = 9;
  const base::Time past = madrid(2026, 12, 20, 9, 0);

  // Each refusal, then the condition behind it is lifted.
  struct Step {
    std::string err;
    std::function<void()> lift;
  };
  std::vector<Step> steps = {
      {"Espera a que se cargue la identidad.", [&] { c->choices.reset(); }},
      {"", [&] { c->sending.Set(false); }},  // while sending: nothing at all
      {"Espera a que se guarde el borrador.", [&] { c->saving = false; }},
      {"Espera a que se terminen de adjuntar los archivos.", [&] { c->attaching = 0; }},
      {"elige una cuenta remitente", [&] { c->from.Set("ana@ana.es"); }},
      {"Añade al menos un destinatario.", [&] { c->to().Set({"carlos@carlos.es"}); }},
      {"La hora elegida ya ha pasado. Elige una hora futura.", nullptr},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.err);
    c->err.Set("");
    c->send(past);
    EXPECT_EQ(c->err.Peek(), st.err);
    EXPECT_EQ(c->draftID, 9);
    if (st.lift) st.lift();
  }
  // The present is no future either; nothing was queued.
  c->send(wall.Now());
  EXPECT_EQ(c->err.Peek(), "La hora elegida ya ha pasado. Elige una hora futura.");
  EXPECT_FALSE(c->sending.Peek());
  auto queued = a.Store()->Outbox();
  ASSERT_TRUE(queued);
  EXPECT_TRUE(queued->empty());

  // While discarding, sending does nothing, nor does saving.
  c->dropDraft.Set(true);
  c->err.Set("");
  c->send(base::Time());
  c->saveDraft();
  EXPECT_EQ(c->err.Peek(), "");
  EXPECT_FALSE(c->saving);
  release.Set();
  scope.Dispose();
}

TEST(SendTimes, RoundingOfTheSendAndTheProposedHour) {
  // An immediate send waits 6 to 7 s and lands on a whole second.
  EXPECT_EQ(immediateSendTime(madrid(2026, 3, 2, 10, 0, 0, 400'000'000)), madrid(2026, 3, 2, 10, 0, 7));
  EXPECT_EQ(immediateSendTime(madrid(2026, 3, 2, 10, 0, 0)), madrid(2026, 3, 2, 10, 0, 7));
  EXPECT_EQ(immediateSendTime(madrid(2026, 3, 2, 10, 0, 0, 999'000'000)), madrid(2026, 3, 2, 10, 0, 7));
  struct Case {
    base::Time now, want;
  };
  std::vector<Case> cases = {
      {madrid(2026, 3, 2, 14, 20), madrid(2026, 3, 2, 15, 0)},
      {madrid(2026, 3, 2, 23, 10), madrid(2026, 3, 3, 0, 0)},
      {madrid(2026, 3, 2, 14, 0), madrid(2026, 3, 2, 15, 0)},
      // Cut in UTC: a +05:30 zone proposes half past.
      {base::Time::DateOffset(2026, 3, 2, 14, 20, 0, 0, 19800), base::Time::DateOffset(2026, 3, 2, 14, 30, 0, 0, 19800)},
  };
  for (const Case& c : cases) {
    base::Time got = proposedSendTime(c.now);
    EXPECT_EQ(got, c.want) << got.Format("2006-01-02 15:04:05 -07:00");
    EXPECT_EQ(got.Offset(), c.want.Offset());
  }
  EXPECT_EQ(scheduledNotice(madrid(2026, 12, 24, 8, 0)), "Envío programado para el 24/12 a las 08:00");
}

TEST(ComposerWindow, TheCloseGuardHoldsWhileSendingOrDiscardingUnlessQuitting) {
  Accounts s;
  App& a = *s.app;
  ComposerPtr c = a.composers->newComposer();
  a.composers->openComposer(ComposeKind::New, c);
  ASSERT_TRUE(c->win);
  ASSERT_EQ(a.composers->open.size(), 1u);
  c->sending.Set(true);
  EXPECT_FALSE(c->win->Close());
  c->sending.Set(false);
  c->dropDraft.Set(true);
  EXPECT_FALSE(c->win->Close());
  a.quitting = true;
  EXPECT_TRUE(c->win->Close());
  EXPECT_TRUE(a.composers->open.empty());
  a.quitting = false;

  // Unchanged, it closes without a word; changed, it asks and stays open.
  ComposerPtr d = a.composers->newComposer();
  a.composers->openComposer(ComposeKind::New, d);
  EXPECT_FALSE(d->changed());
  EXPECT_TRUE(d->win->Close());
  ComposerPtr e = a.composers->newComposer();
  a.composers->openComposer(ComposeKind::New, e);
  struct Change {
    const char* what;
    std::function<void()> make, undo;
  };
  const Change changes[] = {
      {"subject", [&] { e->subject.Set("Algo"); }, [&] { e->subject.Set(""); }},
      {"to", [&] { e->to().Set({"ana@ana.es"}); }, [&] { e->to().Set({}); }},
      {"body", [&] { e->doc->SetText("Hola"); }, [&] { e->doc->SetHTML("<p></p>"); }},
      {"files", [&] { e->files.Set({mime::File{"a.txt", "text/plain", "a", ""}}); }, [&] { e->files.Set({}); }},
  };
  const std::string opened = e->contentState();
  for (const Change& ch : changes) {
    SCOPED_TRACE(ch.what);
    ch.make();
    EXPECT_TRUE(e->changed());
    EXPECT_FALSE(e->win->Close());
    EXPECT_TRUE(e->closeAsk.Peek());
    EXPECT_FALSE(e->saving) << "nothing is saved without an answer";
    e->closeAsk.Set(false);
    ch.undo();
  }
  EXPECT_EQ(e->contentState(), opened);
  // Sent or discarded, it goes without asking.
  e->subject.Set("Otra vez");
  e->leaving = true;
  EXPECT_TRUE(e->win->Close());
  EXPECT_TRUE(a.composers->open.empty());
}

TEST(ComposerText, QuoteLevelsAndTheSignatureSeparator) {
  using Paras = std::vector<std::pair<std::string, int>>;
  struct Case {
    Paras in;
    std::string want;
  };
  const Case cases[] = {
      {{{"Hola", 0}, {"", 0}, {"--", 0}, {"Ana", 0}}, "Hola\n\n-- \nAna"},
      {{{"dijo", 1}, {"antes", 2}, {"", 1}}, "> dijo\n> > antes\n> "},
      {{{"uno\ndos", 1}}, "> uno\n> dos"},
      {{{"-- no", 0}, {"---", 0}}, "-- no\n---"},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(quotedPlainText(c.in), c.want);
  EXPECT_EQ(savedDraftsNotice(1), "Se guardó 1 borrador.");
  EXPECT_EQ(savedDraftsNotice(2), "Se guardaron 2 borradores.");
}

TEST(ComposerWindow, PickedFilesGoToTheAttachmentReaderAsPaths) {
  Fixture f;
  auto dialogs = std::make_shared<platform::FakeFileDialogs>();
  dialogs->answers = {{"/tmp/a.pdf", "/tmp/b.png"}, {}};
  Options o = f.options();
  o.Platform.Dialogs = dialogs;
  std::vector<Strings> handed;
  o.ComposerFiles = [&](Composer&, Strings paths, std::optional<DropAnchor> anchor) {
    EXPECT_FALSE(anchor);
    handed.push_back(std::move(paths));
  };
  App& a = f.make(std::move(o));
  store::Account acc;
  acc.ID = 1;
  acc.Email = "ana@ana.es";
  a.accounts.Set({acc});
  ComposerPtr c = a.composers->newComposer();
  a.composers->openComposer(ComposeKind::New, c);
  c->pickFiles();
  f.h.Flush();
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0], (Strings{"/tmp/a.pdf", "/tmp/b.png"}));
  EXPECT_EQ(dialogs->titles, Strings{"Adjuntar archivos"});
  // A cancelled dialog hands nothing; nor does a closed composer.
  c->pickFiles();
  f.h.Flush();
  EXPECT_EQ(handed.size(), 1u);
  c->win.reset();
  c->attachFiles({"/tmp/c.txt"});
  EXPECT_EQ(handed.size(), 1u);
}

TEST(ComposerWindow, WithoutAccountsTheAccountDialogOpensInstead) {
  Fixture f;
  App& a = f.make();
  a.composers->openComposer(ComposeKind::New, nullptr);
  EXPECT_TRUE(a.composers->open.empty());
  EXPECT_TRUE(a.dialogs.accountOpen.Peek());
}

TEST(ComposerWindow, PropsAndScreenshotsOfAPrefilledReply) {
  Accounts s;
  App& a = *s.app;
  model::ComposerSenders senders;
  senders.Labels = {"Ana <ana@ana.es>", "Ventas <ventas@ana.es>"};
  senders.Emails = {{"Ana <ana@ana.es>", "ana@ana.es"}, {"Ventas <ventas@ana.es>", "ventas@ana.es"}};
  a.composerSenders.Set(senders);
  mime::Parsed p = incoming();
  p.Date = madrid(2026, 12, 18, 9, 30);
  p.HTML = "<p>¿Nos vemos el lunes para cerrar el presupuesto?</p>";
  ComposerPtr c = a.composers->prefill(ComposeKind::ReplyAll, p, s.stored(1, ad("Carlos", "carlos@carlos.es")));
  c->files.Set({mime::File{"presupuesto-2027.pdf", "application/pdf", std::string(48'000, 'x'), ""}});
  a.composers->openComposer(ComposeKind::ReplyAll, c);
  ASSERT_TRUE(c->win);
  s.f.h.Flush();

  render::ComposerView v;
  ui::Scope scope = ui::Scope::Create();
  scope.Run([&] { v = c->composerView(); });
  EXPECT_FALSE(v.Disabled());
  EXPECT_FALSE(v.SendDisabled());
  ASSERT_EQ(v.Files().size(), 1u);
  EXPECT_EQ(v.Files()[0], (model::Attachment{"0", "presupuesto-2027.pdf", "48 kB", "application/pdf"}));
  auto opts = v.Header.Senders();
  ASSERT_EQ(opts.size(), 2u);
  EXPECT_EQ(opts[1].Value, "ventas@ana.es");
  c->sending.Set(true);
  EXPECT_TRUE(v.Disabled());
  EXPECT_TRUE(v.SendDisabled());
  c->sending.Set(false);
  // Changing to the same sender in other letters is no change.
  v.Header.ChangeSender("ANA@ana.es");
  EXPECT_EQ(c->from.Peek(), "ana@ana.es");
  v.Header.ChangeSender("ventas@ana.es");
  EXPECT_EQ(c->from.Peek(), "ventas@ana.es");
  scope.Dispose();

  const std::string dir = OSTREL_APP_SHOT_DIR;
  fs::create_directories(dir);
  for (bool withError : {false, true}) {
    c->err.Set(withError ? "Añade al menos un destinatario." : "");
    for (bool dark : {false, true}) {
      s.f.h.SetTheme(dark ? ui::Theme::Dark() : ui::Theme::Light());
      s.f.h.Flush();
      const std::string name = std::string(withError ? "/composer-error" : "/composer-reply") +
                               (dark ? "-dark.png" : "-light.png");
      EXPECT_TRUE(ui::Harness::ScreenshotWindow(*c->win, dir + name));
    }
  }
  // The window's view going marks the composer closed.
  c->win.reset();
  EXPECT_TRUE(c->closed);
}

}  // namespace
}  // namespace ostrel::app
