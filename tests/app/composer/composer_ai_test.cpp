// The composer's assistant bar against a stand-in assistant program: what
// text is sent, the refusals, applying over a changed body, stopping,
// closing during a request, the "ai" switch, and the bar's screenshots.
#include "app/composer/composer_ai.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ai/tool_doubles.h"
#include "app/assistants/assistants.h"
#include "app/composer/composer_extras.h"
#include "app/common/fixed.h"
#include "app/shell/views/keys.h"
#include "app/app_fixture.h"
#include "app/composer_fixture.h"
#include "base/strings.h"
#include "store/store.h"
#include "ui/editor/editor.h"

namespace ostrel::app {
namespace {

using ai::testing::delta;
using ai::testing::result;
using testing::Fixture;
namespace fs = std::filesystem;

// The label must match a preset's Label exactly, accents included; with no match the instruction
// is empty.
std::string howOf(std::string_view label) {
  for (const RewritePreset& p : rewritePresets)
    if (p.Label == label) return std::string(p.Instruction);
  return "";
}

TEST(ComposerOwnSpan, StopsAtQuotesSignaturesAndSeparators) {
  Fixture f;
  struct Case {
    std::string name, html;
    std::string own;  // the text the span covers
    bool tagLast = false;  // the last paragraph carries the signature tag
  };
  std::vector<Case> cases = {
      {"a quote", "<p>Hola</p><p>Qué tal</p><blockquote><p>cita</p></blockquote><p>después</p>", "Hola\nQué tal"},
      {"the signature tag", "<p>Hola</p><p>Ana</p>", "Hola", true},
      {"a -- line", "<p>Uno</p><p> -- </p><p>Firma</p>", "Uno"},
      {"ten hyphens", "<p>Uno</p><p>---------- Mensaje reenviado ----------</p><p>De: x</p>", "Uno"},
      {"nine hyphens go on", "<p>Uno</p><p>---------</p><p>dos</p>", "Uno\n---------\ndos"},
      {"an attribution line above a quote", "<p>Vale</p><p>El lunes, Carlos escribió:</p><blockquote><p>¿Sí?</p></blockquote>",
       "Vale"},
      {"a colon without a quote below", "<p>Lista:</p><p>uno</p>", "Lista:\nuno"},
      {"empty lines do not count", "<p>Hola</p><p></p><p></p><blockquote><p>cita</p></blockquote>", "Hola"},
      {"nothing of the user's", "<blockquote><p>cita</p></blockquote><p>abajo</p>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::RichDocument d;
    d.SetHTML(c.html);
    // For "Hola" and "Ana" the last paragraph starts at 5 and the document ends at 8, so the tag
    // covers just "Ana".
    if (c.tagLast) {
      const int from = d.Paragraphs().back().start;
      d.Tag(from, d.Length(), kSignatureTag);
    }
    // ownSpan gives a length in characters, so the text is cut as UTF-32. "Hola\nQué tal" has 12
    // characters but 13 bytes; a cut at byte 12 would lose the final "l".
    const std::u32string text = base::ToUTF32(d.Text());
    EXPECT_EQ(base::FromUTF32(text.substr(0, static_cast<size_t>(ownSpan(d)))), c.own) << d.Text();
  }
}

// An application with the "claude" stand-in configured and the assistant on,
// one account ("Ana", named "Estudio") and a composer view in the harness.
class ComposerBar : public ai::testing::ToolTest {
 protected:
  void SetUp() override {
    // The base class is set up first and torn down last, so the application lives entirely within
    // it.
    ToolTest::SetUp();
    f = std::make_unique<Fixture>();
    a = &f->make();
    a->persistSetting("ai.agent", "claude");
    Prefs p = a->prefs.Peek();
    p.ai = true;
    a->prefs.Set(p);
    acc.Name = "Estudio";
    acc.DisplayName = "Ana";
    acc.Email = "ana@ana.es";
    // The ID must be in acc before accounts is set, because the application's list takes this
    // value and reply() uses the same ID for its conversation.
    acc.ID = *a->Store()->SaveAccount(acc);
    a->accounts.Set({acc});
  }
  // The order matters: the request is ended, the view that reads c is replaced by an empty one,
  // and the running tasks are waited for. Only then do the composer and, after it, the application
  // go, so nothing still at work outlives what it uses.
  void TearDown() override {
    if (c) aiClose(*c);
    f->h.Mount([] {});
    if (a) f->until([&] { return a->assistants->runner.runs->tasks.Running() == 0; });
    c.reset();
    f.reset();
    ToolTest::TearDown();
  }
  // The composer's view mounted in the harness, its signature applied.
  void mount(ComposeKind kind, ComposerPtr cmp = nullptr) {
    model::ComposerSenders senders;
    senders.Labels = {"Ana <ana@ana.es>"};
    senders.Emails = {{"Ana <ana@ana.es>", "ana@ana.es"}};
    a->composerSenders.Set(senders);
    // Without a composer of the caller's a new one is made; reply() passes a prefilled one
    // instead.
    c = a->composers->setupComposer(kind, cmp ? cmp : a->composers->newComposer());
    f->h.Mount([this] { c->view(); }, QSize(760, 800));
    ASSERT_TRUE(f->until([&] { return !c->loadingChoices(); }));
  }
  void reply(const std::string& own) {
    auto [p, m] = testing::carlosWrites(acc.ID, "<p>¿Cerramos el presupuesto?</p>");
    mount(ComposeKind::Reply, a->composers->prefill(ComposeKind::Reply, p, m));
    // Inserted at 0, the user's words stand above the attribution and the quote that prefill put
    // in the body.
    c->doc->InsertText(0, own);
  }
  // True at once when no request is running, so it also serves after a refusal.
  bool idle() { return f->until([&] { return !c->ai.running.Peek(); }); }
  // A stand-in that prints first, then waits for release() to print the rest.
  void held(const std::vector<std::string>& first, const std::vector<std::string>& rest) {
    gate = rec + "/gate";
    // mkfifo fails when the path exists, so a second held() in one test needs the old gate removed
    // first.
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // The shell blocks while opening the FIFO until release() opens the other end. Until then only
    // the first part has been printed, which lets a test look at a half-finished answer.
    tool("claude", prints(first) + "\nread x < '" + gate + "'\n" + prints(rest));
  }
  // Lets the stand-in go on once it waits at the gate; one that was stopped
  // never opens it, so this gives up after wait.
  void release(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + wait;
    int fd = -1;
    while ((fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (fd < 0) return;
    // A stand-in stopped just after the open has closed its end: the write
    // fails with EPIPE, and its signal, blocked here and taken, would end the
    // whole test program.
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    const ssize_t n = ::write(fd, "go\n", 3);
    // errno is read here, before sigtimedwait can change it.
    const bool gone = n < 0 && errno == EPIPE;
    if (gone) {
      // A zero timeout takes the pending SIGPIPE if there is one and returns at once if there is
      // none.
      const timespec none{};
      (void)sigtimedwait(&pipe, nullptr, &none);
    }
    // The old mask comes back only after the signal was taken; the other way round it would be
    // delivered at this point.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(fd);
    if (!gone) { EXPECT_EQ(n, 3); }
  }

  std::unique_ptr<Fixture> f;
  // Borrowed from f, so it is not to be used after f.reset().
  App* a = nullptr;
  store::Account acc;
  ComposerPtr c;
  std::string gate;
};

TEST_F(ComposerBar, MoreFormalReplacesExactlyTheSelection) {
  tool("claude", prints({delta("Nos veremos mañana, si le parece bien."), result("Nos veremos mañana, si le parece bien.")}));
  mount(ComposeKind::New);
  c->doc->SetText("Hola Carlos. nos vemos mañana. Adiós");
  // "Hola Carlos. " is 13 characters and "nos vemos mañana." 17, so the selection runs from 13 up
  // to, but not including, 30.
  c->doc->Select(13, 30);
  c->ai.open.Set(true);
  f->h.Flush();
  EXPECT_EQ(f->h.Text("ai-bar/rewrite-label"), "Reescribir la selección:");
  aiRewrite(*c, howOf("Más formal"));
  ASSERT_TRUE(idle());
  EXPECT_EQ(c->ai.err.Peek(), "");
  EXPECT_EQ(c->ai.result.Peek(), "Nos veremos mañana, si le parece bien.");
  const std::string sent = input("claude");
  EXPECT_NE(sent.find("Hazlo más formal y profesional.\n\nDevuelve solo el texto reescrito"), std::string::npos);
  // With the tags in the searched string, this also shows that neither "Hola Carlos." nor "Adiós"
  // was sent between them.
  EXPECT_NE(sent.find("<texto>\nnos vemos mañana.\n</texto>"), std::string::npos) << sent;
  f->h.Flush();
  EXPECT_EQ(f->h.Text("ai-bar/apply"), "Reemplazar");
  aiApply(*c);
  EXPECT_EQ(c->doc->Text(), "Hola Carlos. Nos veremos mañana, si le parece bien. Adiós");
  EXPECT_FALSE(c->ai.open.Peek());
  EXPECT_EQ(c->ai.result.Peek(), "");
}

TEST_F(ComposerBar, AReplyWithoutSelectionSendsOnlyTheTextAboveTheAttribution) {
  tool("claude", prints({result("De acuerdo, lo cerramos.")}));
  reply("vale lo cerramos");
  // An empty selection with the caret at the very end, inside the quoted part: the text sent must
  // still be the user's own, wherever the caret is.
  c->doc->Select(c->doc->Length(), c->doc->Length());
  aiRewrite(*c, howOf("Corregir"));
  ASSERT_TRUE(idle());
  const std::string sent = input("claude");
  EXPECT_NE(sent.find("<texto>\nvale lo cerramos\n</texto>"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("¿Cerramos"), std::string::npos);
  EXPECT_EQ(sent.find("escribió"), std::string::npos);
  aiApply(*c);
  // rfind with position 0 tests only the beginning. The newline in the string shows that the break
  // before the attribution survives the replacement.
  EXPECT_EQ(c->doc->Text().rfind("De acuerdo, lo cerramos.\n", 0), 0u) << c->doc->Text();
  EXPECT_NE(c->doc->Text().find("¿Cerramos el presupuesto?"), std::string::npos);
}

TEST_F(ComposerBar, RefusalsAndADraftInAnEmptyReply) {
  mount(ComposeKind::New);
  aiDraft(*c);
  ASSERT_TRUE(idle());
  EXPECT_EQ(c->ai.err.Peek(), "Escribe qué quieres decir.");
  aiRewrite(*c, howOf("Más corto"));
  ASSERT_TRUE(idle());
  EXPECT_EQ(c->ai.err.Peek(), "Escribe algo primero, o selecciona el texto que quieres reescribir.");
  EXPECT_FALSE(fs::exists(rec + "/claude.in"));  // no assistant was started

  // A reply with nothing written still asks, with the conversation; the
  // draft goes in at the start followed by a paragraph break.
  tool("claude", prints({result("Sí, el lunes me va bien.")}));
  // The first composer is released before reply() mounts another one in the same harness.
  c.reset();
  reply("");
  aiDraft(*c);
  ASSERT_TRUE(idle());
  EXPECT_EQ(c->ai.err.Peek(), "");
  EXPECT_NE(input("claude").find("Estudio <ana@ana.es>"), std::string::npos) << input("claude");
  // An empty span at the start: applying then inserts the draft and replaces nothing.
  EXPECT_TRUE(c->ai.start.Peek() == 0 && c->ai.end.Peek() == 0);
  aiApply(*c);
  EXPECT_EQ(c->doc->Text().rfind("Sí, el lunes me va bien.\n\n", 0), 0u) << c->doc->Text();
}

TEST_F(ComposerBar, AnEditWhileStreamingMovesTheSpanAndStopKeepsThePartialText) {
  held({delta("Hola, Carlos.")}, {delta("Hola, Carlos. Nos vemos."), result("Hola, Carlos. Nos vemos.")});
  mount(ComposeKind::New);
  c->doc->SetText("hola carlos\n--\nAna");
  c->doc->Select(0, 11);
  aiRewrite(*c, howOf("Corregir"));
  ASSERT_TRUE(f->until([&] { return c->ai.result.Peek() == "Hola, Carlos."; }));
  EXPECT_TRUE(c->ai.running.Peek());
  // Typed meanwhile: the target is taken again when applying (no selection: the own text).
  c->doc->Select(0, 0);
  // The eight characters typed make the own text run from 0 to 19. Replacing the old span, 0 to
  // 11, would leave "a carlos" behind; the expected body has neither that nor "Buenas, ".
  c->doc->InsertText(0, "Buenas, ");
  release();
  ASSERT_TRUE(idle());
  aiApply(*c);
  EXPECT_EQ(c->doc->Text(), "Hola, Carlos. Nos vemos.\n--\nAna");

  // "Detener": the text so far stays, without an error.
  fs::remove(gate);
  held({delta("Primera parte")}, {result("Primera parte y el resto")});
  c->doc->SelectAll();
  aiRewrite(*c, howOf("Más claro"));
  ASSERT_TRUE(f->until([&] { return c->ai.result.Peek() == "Primera parte"; }));
  // Checked before the call, since an empty function cannot be called.
  ASSERT_TRUE(c->ai.cancel);
  c->ai.cancel();
  ASSERT_TRUE(idle());
  // release() is not called here, so the final result is never printed and only the streamed part
  // can be in the bar.
  EXPECT_EQ(c->ai.result.Peek(), "Primera parte");
  EXPECT_EQ(c->ai.err.Peek(), "");
}

TEST_F(ComposerBar, ClosingDuringARequestLeavesAnEmptyBarWhenReopened) {
  held({delta("Algo")}, {result("Algo más")});
  mount(ComposeKind::New);
  c->doc->SetText("texto");
  c->ai.open.Set(true);
  aiRewrite(*c, howOf("Más corto"));
  ASSERT_TRUE(f->until([&] { return c->ai.result.Peek() == "Algo"; }));
  // The bar was opened by hand above, so the first toggle closes it during the request and the
  // second opens it again.
  toggleAI(*c);
  toggleAI(*c);
  EXPECT_TRUE(c->ai.open.Peek());
  release(std::chrono::seconds(1));
  // The checks below mean something only once the task has ended and can deliver nothing more.
  ASSERT_TRUE(f->until([&] { return a->assistants->runner.runs->tasks.Running() == 0; }));
  f->h.Flush();
  EXPECT_EQ(c->ai.result.Peek(), "");
  EXPECT_FALSE(c->ai.running.Peek());
  EXPECT_FALSE(f->h.Exists("ai-bar/ai-result"));
}

TEST_F(ComposerBar, TheSwitchGovernsButtonBarAndShortcut) {
  mount(ComposeKind::New);
  ASSERT_TRUE(f->h.Exists("ai"));
  EXPECT_FALSE(f->h.Exists("ai-bar"));
  f->h.Press("ai", render::KeyWriteWithAI.Mods, render::KeyWriteWithAI.Key);
  f->h.Flush();
  EXPECT_TRUE(c->ai.open.Peek());
  EXPECT_TRUE(f->h.Exists("ai-bar"));
  f->h.Click("ai");
  EXPECT_FALSE(c->ai.open.Peek());

  Prefs p = a->prefs.Peek();
  p.ai = false;
  a->prefs.Set(p);
  f->h.Flush();
  EXPECT_FALSE(f->h.Exists("ai"));
  EXPECT_FALSE(f->h.Exists("ai-slot"));
  // The button is gone, so the key goes to the subject field. The bar was closed by the click
  // above, so a shortcut that still worked would be seen to open it.
  f->h.Press("subject", render::KeyWriteWithAI.Mods, render::KeyWriteWithAI.Key);
  f->h.Flush();
  EXPECT_FALSE(c->ai.open.Peek());
}

TEST_F(ComposerBar, ScreenshotsOfTheBarWithAResult) {
  tool("claude", prints({result("Hola Carlos:\n\nTe confirmo la reunión del **lunes a las 10:00**. Llevaré los planos.\n\nUn saludo,\nAna")}));
  mount(ComposeKind::New);
  c->to().Set({"Carlos <carlos@carlos.es>"});
  c->subject.Set("Reunión del lunes");
  c->ai.open.Set(true);
  // A new message has no conversation to answer, so without an instruction aiDraft would refuse,
  // as the test of the refusals shows.
  c->ai.instruction.Set("confírmale la reunión del lunes a las 10");
  aiDraft(*c);
  ASSERT_TRUE(idle());
  const std::string dir = OSTREL_APP_SHOT_DIR;
  fs::create_directories(dir);
  for (bool dark : {false, true}) {
    f->h.SetTheme(dark ? ui::Theme::Dark() : ui::Theme::Light());
    // The theme has to be drawn before the picture is taken; both shots show the same result.
    f->h.Flush();
    EXPECT_TRUE(f->h.Screenshot(dir + (dark ? "/composer-ai-dark.png" : "/composer-ai-light.png")));
  }
}

}  // namespace
}  // namespace ostrel::app
