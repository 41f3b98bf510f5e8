/*
 * Drives the conversation summary, the AI menu, the message translation and the composer's AI bar
 * through a ui::Harness. SummaryFixture and BarFixture own the signals behind their views and log
 * the action callbacks in calls, in order. A test sets signals, flushes, and then reads the
 * widgets or the log. No callback writes a signal back, so after a click on stop the view goes on
 * running until the test clears running. MessageTranslation is fed by an async load instead, which
 * counts its own runs.
 */
#include "app/assistants/views/assistant_views.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/common/views/shots.h"
#include "app/shell/views/keys.h"
#include "ui/clipboard.h"
#include "ui/controls/inputs.h"
#include "ui/core/async.h"
#include "ui/testing/harness.h"

namespace ostrel::render {
namespace {

// One small inline drawing serves for every icon prop, so these tests need no icon files.
ui::Svg icon() {
  return ui::Svg::FromData(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><circle cx="8" cy="8" r="6"/></svg>)");
}

struct SummaryFixture {
  ui::Signal<std::string> text, error;
  ui::Signal<bool> running;
  std::vector<std::string> calls;
  // With withStop false the Stop prop is left unset, which is a state the view must accept.
  SummaryView View(bool withStop = true) {
    SummaryView v;
    v.Text = text.Reader();
    v.Agent = [] { return std::string("Claude"); };
    v.Error = error.Reader();
    v.Running = running.Reader();
    v.Sparkles = v.Close = v.Refresh = v.Copy = icon();
    if (withStop) v.Stop = [this] { calls.push_back("stop"); };
    v.Again = [this] { calls.push_back("again"); };
    v.Dismiss = [this] { calls.push_back("dismiss"); };
    return v;
  }
};

TEST(Summary, BodyAndHeaderFollowTheState) {
  ui::Harness h;
  SummaryFixture f;
  f.running.Set(true);
  h.Mount([&] { Summary(f.View()); });
  EXPECT_TRUE(h.Exists("summary/header/spinner"));
  EXPECT_TRUE(h.Exists("summary/header/stop"));
  EXPECT_FALSE(h.Exists("summary/header/again"));
  // Running with no text yet: the body shows the reading line until the first text arrives.
  EXPECT_EQ(h.Text("summary/reading"), "Leyendo la conversación…");
  EXPECT_EQ(h.Text("summary/header/agent"), "Claude");

  f.text.Set("Marta pide <b>el presupuesto</b>.");
  h.Flush();
  // The text comes from outside, so its tags must be shown as characters and not as formatting.
  EXPECT_EQ(h.Text("summary/text"), "Marta pide <b>el presupuesto</b>.");
  h.Click("summary/header/stop");
  EXPECT_EQ(f.calls, std::vector<std::string>{"stop"});

  // An error wins over the text and keeps the header.
  f.running.Set(false);
  // text still holds the earlier summary, so the check below proves that the error hides it and
  // not that there was nothing to show.
  f.error.Set("El asistente no responde");
  h.Flush();
  EXPECT_EQ(h.Text("summary/error"), "El asistente no responde");
  EXPECT_FALSE(h.Exists("summary/text"));
  for (const char* key : {"again", "copy", "close"}) EXPECT_TRUE(h.Exists(std::string("summary/header/") + key)) << key;
  h.Click("summary/header/again");
  h.Click("summary/header/close");
  // calls is never cleared, so the "stop" of the earlier click stays in front.
  EXPECT_EQ(f.calls, (std::vector<std::string>{"stop", "again", "dismiss"}));
  EXPECT_EQ(h.Tooltip("summary/header/close"), "Ocultar el resumen");
}

// Body and header are decided apart. The reading line depends on there being no text and no error,
// while the header's buttons depend on running alone, so a view that is not running can still say
// that it is reading.
TEST(Summary, NeitherTextNorErrorShowsTheReadingTextWithFinishedButtons) {
  ui::Harness h;
  SummaryFixture f;
  h.Mount([&] { Summary(f.View()); });
  EXPECT_EQ(h.Text("summary/reading"), "Leyendo la conversación…");
  EXPECT_TRUE(h.Exists("summary/header/again"));
  EXPECT_FALSE(h.Exists("summary/header/spinner"));
  // "Copiar" with no text puts an empty text on the clipboard.
  ui::CopyText("antes");
  h.Click("summary/header/copy");
  // Tells three outcomes apart: "antes" would mean that the click copied nothing, "nada" that the
  // clipboard holds no text at all, and only an empty text passes.
  EXPECT_EQ(ui::PasteText().value_or("nada"), "");
  f.text.Set("Hecho");
  h.Flush();
  h.Click("summary/header/copy");
  EXPECT_EQ(ui::PasteText().value_or(""), "Hecho");
}

// The stop button is drawn even when it has no action, so a click on it must cope with the unset
// callback and leave the spinner as it was.
TEST(Summary, StopWithoutAnActionDoesNothing) {
  ui::Harness h;
  SummaryFixture f;
  f.running.Set(true);
  h.Mount([&] { Summary(f.View(false)); });
  h.Click("summary/header/stop");
  EXPECT_TRUE(f.calls.empty());
  EXPECT_TRUE(h.Exists("summary/header/spinner"));
}

TEST(AIMenu, ItemsShortcutsAndTranslateFollowingTheMessage) {
  ui::Harness h;
  std::vector<std::string> calls;
  ui::Signal<bool> can(false);
  // Each recorder keeps its own copy of the name but shares calls by reference, so calls shows the
  // order in which the items ran.
  auto rec = [&](std::string n) { return [&calls, n] { calls.push_back(n); }; };
  h.Mount([&] {
    AIMenu(icon(), rec("summarize"), rec("reply"), rec("replyAll"), rec("settings"), can.Reader(), rec("translate"));
  });
  EXPECT_EQ(h.Tooltip("ai"), "Inteligencia artificial");
  ui::Menu m = h.ContextMenu("ai");
  // A reference into m, so m has to outlive the checks on the items.
  const auto& items = m.Items();
  // Stops the test here if the size is wrong, since the code below indexes up to item 6.
  ASSERT_EQ(items.size(), 7u);
  // An entry without a label stands for a separator, which puts separators at 2 and 5 and the
  // actions at 0, 1, 3, 4 and 6.
  const std::vector<std::string> labels = {"Resumir la conversación", "Traducir el mensaje", "", "Responder con IA…",
                                           "Responder a todos con IA…", "", "Ajustes de la IA…"};
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].label, labels[i]) << i;
    EXPECT_EQ(items[i].kind == ui::MenuItem::Kind::Separator, labels[i].empty()) << i;
  }
  // Compared with the shared key constants, so the menu must show the same shortcut that the shell
  // declares, whatever key that is.
  EXPECT_EQ(items[0].shortcut, KeySummarize.Text());
  EXPECT_EQ(items[3].shortcut, KeyReplyWithAI.Text());
  EXPECT_TRUE(items[1].shortcut.empty());
  EXPECT_FALSE(items[1].enabled);
  // Item 1, the translation, is left out because can is still false and the item is disabled.
  for (size_t i : {0u, 3u, 4u, 6u}) items[i].run();
  EXPECT_EQ(calls, (std::vector<std::string>{"summarize", "reply", "replyAll", "settings"}));
  // Rebuilt on each opening.
  can.Set(true);
  // No Flush comes between Set and this call: opening the menu is enough to read can again.
  ui::Menu again = h.ContextMenu("ai");
  EXPECT_TRUE(again.Items()[1].enabled);
  again.Items()[1].run();
  EXPECT_EQ(calls.back(), "translate");
}

TEST(MessageTranslation, LoadingTextErrorAndRetry) {
  ui::Harness h;
  // Both are atomic so that the loader may use them from a thread other than the test's.
  std::atomic<int> loads = 0;
  std::atomic<bool> fail = true;
  std::string longText;
  // Long enough for the view to cut it. The text must be finished before Mount, as the loader
  // reads it by reference.
  for (int i = 0; i < 2100; ++i) longText += "línea " + std::to_string(i) + "\n";
  int originals = 0;
  h.Mount([&] {
    MessageTranslation(
        [&]() -> ui::Getter<ai::Translation> {
          auto a = ui::MakeAsync<ai::Translation>([&](const base::Context&) -> base::Result<ai::Translation> {
            // Counted before the failure check, so a failed attempt counts as a load too.
            ++loads;
            if (fail) return base::Fail(base::Error("El traductor no está instalado"));
            return ai::Translation{longText, "inglés (Reino Unido)"};
          });
          // The getter takes its own copy of the handle, because the local one is gone when this
          // function returns.
          return [a] { return a.Read(); };
        },
        [&] { ++originals; });
  });
  // The failed state has its own root key, "translation-error"; a finished translation sits under
  // "translation".
  EXPECT_EQ(h.Text("translation-error/header/label"), "Traducción");
  EXPECT_EQ(h.Text("translation-error/error"), "El traductor no está instalado");
  h.Click("translation-error/header/original");
  EXPECT_EQ(originals, 1);
  // No retry on its own.
  h.Advance(std::chrono::seconds(60));
  // A whole minute has passed and the failed load is still the only one.
  EXPECT_EQ(loads, 1);

  // Must change before the click, since the loader reads it while the retry runs.
  fail = false;
  h.Click("translation-error/retry");
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(h.Text("translation/header/label"), "Traducido del inglés (Reino Unido)");
  // Only the display is cut: Text still gives back all 2100 lines.
  EXPECT_TRUE(h.Truncated("translation/text"));
  EXPECT_EQ(h.Text("translation/text"), longText);
  h.Click("translation/header/original");
  // The link to the original works in both states through the same callback: once from the error,
  // once from the translation.
  EXPECT_EQ(originals, 2);
}

// State and log for the composer's AI bar. insert starts true, which labels the apply button
// "Insertar"; the remaining signals start empty or false.
struct BarFixture {
  ui::Signal<std::string> instruction, error, result;
  ui::Signal<bool> running, selection, insert{true};
  std::vector<std::string> calls;
  // presets is how many of the seven names below to offer, so it must not exceed 7. Without
  // withOptional, Stop and Again stay unset.
  ComposerAIView View(size_t presets, bool withOptional = true) {
    ComposerAIView v;
    v.Instruction = instruction;
    v.Agent = [] { return std::string("Claude"); };
    v.Error = error.Reader();
    v.Result = result.Reader();
    v.Running = running;
    v.HasSelection = selection.Reader();
    v.Insert = insert.Reader();
    v.Sparkles = v.CloseIcon = icon();
    const char* names[] = {"Más corto", "Más formal", "Más cercano", "Corregir", "Más largo", "En inglés", "En viñetas"};
    // The instruction differs from the label by its "how:" prefix, so calls shows whether Rewrite
    // was given the instruction or the label.
    for (size_t i = 0; i < presets; ++i) v.Rewrites.push_back({names[i], std::string("how:") + names[i]});
    v.Rewrite = [this](const std::string& how) { calls.push_back(how); };
    v.Draft = [this] { calls.push_back("draft"); };
    v.Close = [this] { calls.push_back("close"); };
    v.Apply = [this] { calls.push_back("apply"); };
    v.Dismiss = [this] { calls.push_back("dismiss"); };
    if (withOptional) {
      v.Stop = [this] { calls.push_back("stop"); };
      v.Again = [this] { calls.push_back("again"); };
    }
    return v;
  }
};

// While the assistant writes, Enter, the draft button, the presets and the items of the extra menu
// must all refuse to start a second run. Only stop still acts.
TEST(ComposerAI, RunningBlocksEveryWayToStart) {
  ui::Harness h;
  BarFixture f;
  f.running.Set(true);
  h.Mount([&] { ComposerAI(f.View(7)); });
  h.Press("ai-bar/instruction-row/instruction", 0, ui::kKeyEnter);
  h.Click("ai-bar/instruction-row/draft");
  h.Click("ai-bar/rewrites/Más corto");
  EXPECT_TRUE(f.calls.empty());
  EXPECT_FALSE(h.Enabled("ai-bar/instruction-row/draft"));
  EXPECT_FALSE(h.Enabled("ai-bar/rewrites/more"));
  // The menu kept while its items are read.
  const auto more = h.ContextMenu("ai-bar/rewrites/more");
  // Without this check the loop below would pass on an empty menu.
  ASSERT_FALSE(more.Items().empty());
  for (const auto& item : more.Items()) EXPECT_FALSE(item.enabled);
  EXPECT_EQ(h.Text("ai-bar/running/writing"), "Escribiendo con Claude…");
  h.Click("ai-bar/running/stop");
  EXPECT_EQ(f.calls, std::vector<std::string>{"stop"});

  f.running.Set(false);
  h.Flush();
  EXPECT_FALSE(h.Exists("ai-bar/running"));
  h.Press("ai-bar/instruction-row/instruction", 0, ui::kKeyEnter);
  h.Click("ai-bar/instruction-row/draft");
  // Enter and the draft button share the Draft callback, so each adds one "draft" after the
  // earlier "stop".
  EXPECT_EQ(f.calls, (std::vector<std::string>{"stop", "draft", "draft"}));
}

// The first four presets are buttons and the rest go into the "more" menu: with seven, 7 - 4
// leaves three items.
TEST(ComposerAI, PresetsAndTheMoreMenu) {
  ui::Harness h;
  BarFixture f;
  f.selection.Set(true);
  h.Mount([&] {
    ui::Column(ui::NoStyle(), [&] {
      ui::TextArea(ui::Signal<std::string>("Hola, Marta")).Key("editor");
      ComposerAI(f.View(7));
    });
  });
  EXPECT_EQ(h.Text("ai-bar/rewrites/rewrite-label"), "Reescribir la selección:");
  EXPECT_EQ(h.ChildKeys("ai-bar/rewrites"),
            (std::vector<std::string>{"rewrite-label", "Más corto", "Más formal", "Más cercano", "Corregir", "more"}));
  h.Press("editor", 0, ui::kKeyEnd);
  // The focus check after the click means nothing unless the editor has the focus first.
  ASSERT_EQ(h.Focused(), "editor");
  h.Click("ai-bar/rewrites/Más formal");
  // A click on a preset must leave the focus in the editor.
  EXPECT_EQ(h.Focused(), "editor");
  ui::Menu more = h.ContextMenu("ai-bar/rewrites/more");
  ASSERT_EQ(more.Items().size(), 3u);
  EXPECT_EQ(more.Items()[0].label, "Más largo");
  EXPECT_EQ(more.Items()[2].label, "En viñetas");
  // Item 1 of the menu is the sixth preset: indexes 0 to 3 are buttons, so the menu starts at
  // index 4 and this is index 5, "En inglés".
  more.Items()[1].run();
  EXPECT_EQ(f.calls, (std::vector<std::string>{"how:Más formal", "how:En inglés"}));
  f.selection.Set(false);
  h.Flush();
  EXPECT_EQ(h.Text("ai-bar/rewrites/rewrite-label"), "Reescribir lo escrito:");
}

// The edge case: exactly four presets fit as buttons, so there is nothing left for a menu.
TEST(ComposerAI, FourPresetsHaveNoMoreButton) {
  ui::Harness h;
  BarFixture f;
  h.Mount([&] { ComposerAI(f.View(4)); });
  EXPECT_FALSE(h.Exists("ai-bar/rewrites/more"));
  EXPECT_TRUE(h.Exists("ai-bar/rewrites/Corregir"));
}

TEST(ComposerAI, StreamingResultHidesActionsUntilDone) {
  ui::Harness h;
  BarFixture f;
  f.running.Set(true);
  // Stop and Again are unset here, so the clicks on them below check that a missing action is
  // harmless.
  h.Mount([&] { ComposerAI(f.View(4, false)); });
  EXPECT_FALSE(h.Exists("ai-bar/ai-result"));
  f.result.Set("Hola, Marta:");
  h.Flush();
  EXPECT_EQ(h.Text("ai-bar/ai-result"), "Hola, Marta:");
  // A partial result can be read as it grows, but not applied or dismissed while running is true.
  EXPECT_FALSE(h.Exists("ai-bar/result-actions"));
  f.result.Set("Hola, Marta: <i>sí</i>, el viernes.");
  h.Click("ai-bar/running/stop");  // no stop action: nothing
  f.running.Set(false);
  h.Flush();
  EXPECT_EQ(h.Text("ai-bar/ai-result"), "Hola, Marta: <i>sí</i>, el viernes.");
  EXPECT_EQ(h.Text("ai-bar/result-actions/apply"), "Insertar");
  h.Click("ai-bar/result-actions/again");  // no again action: nothing
  h.Click("ai-bar/result-actions/apply");
  h.Click("ai-bar/result-actions/dismiss");
  EXPECT_EQ(f.calls, (std::vector<std::string>{"apply", "dismiss"}));
  f.insert.Set(false);
  f.error.Set("Se cortó la conexión");
  h.Flush();
  // The actions are still there beside the error. In the summary an error replaces the text, while
  // here it is shown along with the result.
  EXPECT_EQ(h.Text("ai-bar/result-actions/apply"), "Reemplazar");
  EXPECT_EQ(h.Text("ai-bar/error"), "Se cortó la conexión");
}

TEST(ComposerAI, PlaceholdersTooltipsAndTheButton) {
  ui::Harness h;
  BarFixture f;
  ui::Signal<bool> open;
  int toggles = 0;
  // A local copy of the props, because Reply has to be set before Mount; it selects the
  // placeholder about answering.
  auto v = f.View(4);
  v.Reply = true;
  h.Mount([&] {
    ComposerAIButton(icon(), open, [&] { ++toggles; });
    ComposerAI(v);
  });
  EXPECT_EQ(h.Tooltip("ai"), Hint("Escribir con IA", KeyWriteWithAI));
  // The line above would follow any change of KeyWriteWithAI; this one pins the actual keys.
  EXPECT_NE(h.Tooltip("ai").find("Ctrl+J"), std::string::npos);
  EXPECT_EQ(h.Tooltip("ai-bar/instruction-row/close-ai"), Hint("Cerrar", KeyWriteWithAI));
  // The instruction is empty, so what the field shows is its placeholder.
  EXPECT_EQ(h.Shown("ai-bar/instruction-row/instruction"), "Qué quieres responder: «dile que sí, pero mejor el viernes»");
  EXPECT_EQ(h.Focused(), "ai-bar/instruction-row/instruction");
  // Kept to compare with later, so the test asks only that the open button looks different and
  // names no colour.
  const ui::Rgba closed = h.Background("ai");
  open.Set(true);
  h.Flush();
  EXPECT_NE(h.Background("ai"), closed);
  h.Click("ai");
  h.Click("ai-bar/instruction-row/close-ai");
  // The two buttons report apart: the toolbar button raises toggles, while the bar's own close
  // button calls Close and leaves toggles alone.
  EXPECT_EQ(toggles, 1);
  EXPECT_EQ(f.calls, std::vector<std::string>{"close"});
}

TEST(AssistantViews, Screenshots) {
  InBothThemes([](ui::Harness& h, const std::string& dir, const std::string& mode) {
    // page is const, so Padding(16) below styles the summary only, and the bar is drawn without
    // that padding.
    const ui::Style page = ui::Style().Column().Grow().Background(ui::Color(ui::Role::Background));
    SummaryFixture s;
    s.text.Set("Marta confirma la reunión del viernes a las 10 y pide el presupuesto revisado antes del jueves.");
    h.Mount([&] { ui::Box(page.Padding(16), [&] { Summary(s.View()); }); }, QSize(520, 160));
    EXPECT_TRUE(h.Screenshot(dir + "/summary-" + mode + ".png"));
    BarFixture b;
    b.instruction.Set("dile que sí, pero el viernes");
    b.result.Set("Hola, Marta:\n\nMe viene bien, pero mejor el viernes por la mañana.\n\nUn saludo");
    h.Mount([&] { ui::Box(page, [&] { ComposerAI(b.View(7)); }); }, QSize(720, 300));
    EXPECT_TRUE(h.Screenshot(dir + "/composer-ai-" + mode + ".png"));
  });
}

}  // namespace
}  // namespace ostrel::render
