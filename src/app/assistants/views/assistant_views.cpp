/*
 * Draws the assistant's parts of the reader and the composer from props and reports clicks through
 * callbacks. Getters and signals are read inside nested builders, so a change in running state,
 * error or text swaps just the part that reads it. Summary and ComposerAI both move between
 * running, error and result in this way, while MessageTranslation leaves loading and failure to
 * boundaries around an async value. Click handlers copy the callbacks they need, because they run
 * long after the building function has returned. Most callbacks go through call, which ignores
 * empty ones.
 */
#include "app/assistants/views/assistant_views.h"

#include <memory>
#include <string>
#include <utility>

#include "app/common/views/widgets.h"
#include "app/shell/views/keys.h"
#include "ui/clipboard.h"
#include "ui/controls/buttons.h"
#include "ui/controls/inputs.h"
#include "ui/controls/sections.h"

namespace ostrel::render {
namespace {

using ui::Color;
using ui::Role;
using ui::Style;

const Style kMuted = Style().Color(Color(Role::SecondaryText));
const Style kSmallButton = Style().FontSize(12).Padding(2, 8);

// Lets a view leave out an action: an empty std::function would throw bad_function_call if it were
// invoked directly.
void call(const std::function<void()>& f) {
  if (f) f();
}

ui::Element& tool(std::string key, const ui::Svg& icon, std::string label, std::function<void()> onClick) {
  auto& b = ToolButton(std::move(key), icon, std::move(label));
  b.OnClick(std::move(onClick));
  return b;
}

// The row's builder captures by reference and moves label out, so it has to run once, during this
// call. The click handler outlives the call and therefore takes its own copy of showOriginal.
void translationHeader(std::string label, const std::function<void()>& showOriginal) {
  ui::Row(Style().Row().Gap(6).Center(), [&] {
    ui::Text(std::move(label), kMuted.FontSize(12).Lines(1).Ellipsis().MinWidth(0).Shrink(1)).Key("label");
    ui::Text("·", kMuted);
    ui::Button("Ver original", [showOriginal] { call(showOriginal); }, ui::ButtonKind::Standard,
               Style().FontSize(12).Padding(2, 6).Shrink(0))
        .Key("original");
  }).Key("header");
}

// A bar button that leaves the focus, and so the selection, in the editor.
ui::Element& barButton(std::string key, std::string label, ui::Signal<bool> running, std::function<void()> onClick) {
  auto& b = ui::Button(std::move(label), std::move(onClick), ui::ButtonKind::Standard, kSmallButton);
  // Follows the signal, so the button is enabled again by itself when the run ends.
  b.Disabled([running] { return running.Get(); }).Key(std::move(key));
  return ui::KeepFocus(b);
}

}  // namespace

ui::Element& Summary(const SummaryView& v) {
  const Style card = Style()
                         .Column()
                         .Gap(8)
                         .Padding(12, 14)
                         .Radius(10)
                         .Background(Color(Role::Accent, 7))
                         .Border(1, Color(Role::Accent, 18));
  return ui::Column(card, [v] {
           ui::Row(Style().Row().Gap(8).Center(), [v] {
             ui::Icon(v.Sparkles, Style().Width(15).Height(15).Color(Color(Role::Accent))).Key("mark");
             ui::Text("Resumen", Style().Bold().FontSize(13).Lines(1).Shrink(0)).Key("title");
             ui::Text(v.Agent, kMuted.FontSize(11).Lines(1).Ellipsis().MinWidth(0).Shrink(1)).Key("agent");
             ui::Box(Style().Grow());
             // While running, the only action is to stop. The three tools for a finished summary
             // return when Running becomes false, whether it ended with a text or an error.
             ui::Show(
                 v.Running,
                 [v] {
                   ui::Spinner().Label("Resumiendo").Key("spinner");
                   tool("stop", v.Close, "Detener", [stop = v.Stop] { call(stop); });
                 },
                 [v] {
                   tool("again", v.Refresh, "Resumir otra vez", [again = v.Again] { call(again); });
                   // The text is read at the moment of the click, so the copy holds what the card
                   // shows then. Untrack keeps that read from subscribing anything.
                   tool("copy", v.Copy, "Copiar", [text = v.Text] { ui::CopyText(ui::Untrack([&] { return text(); })); });
                   tool("close", v.Close, "Ocultar el resumen", [dismiss = v.Dismiss] { call(dismiss); });
                 });
           }).Key("header");
           // An error hides any text already received. Without an error, an empty Text shows the
           // reading line, and the first piece of text to arrive replaces it.
           ui::Show(
               [v] { return !v.Error().empty(); },
               [v] { ui::Text(v.Error, Style().FontSize(13).Color(Color(Role::Danger)).Selectable()).Key("error"); },
               [v] {
                 ui::Show([v] { return v.Text().empty(); },
                          [] { ui::Text("Leyendo la conversación…", kMuted.FontSize(13)).Key("reading"); },
                          [v] { ui::Text(v.Text, Style().FontSize(13).Selectable()).Key("text"); });
               });
         })
      .Key("summary");
}

ui::Element& AIMenu(const ui::Svg& icon, std::function<void()> summarize, std::function<void()> reply,
                    std::function<void()> replyAll, std::function<void()> settings, ui::Getter<bool> canTranslate,
                    std::function<void()> translate) {
  auto& b = ToolButton("ai", icon, "Inteligencia artificial");
  // Everything is captured by value because the menu is built when it opens, after this function
  // has returned and its parameters are gone.
  return ui::OpensMenu(b, [=](ui::Menu& m) {
    // Asked once per opening, without subscribing: an open menu does not change if the answer
    // does. With no canTranslate getter the item is shown disabled.
    const bool translatable = canTranslate && ui::Untrack([&] { return canTranslate(); });
    m.Item("Resumir la conversación", [summarize] { call(summarize); }, KeySummarize.Text());
    m.Item("Traducir el mensaje", [translate] { call(translate); }, {}, translatable);
    m.Separator();
    m.Item("Responder con IA…", [reply] { call(reply); }, KeyReplyWithAI.Text());
    m.Item("Responder a todos con IA…", [replyAll] { call(replyAll); });
    m.Separator();
    m.Item("Ajustes de la IA…", [settings] { call(settings); });
  });
}

void MessageTranslation(std::function<ui::Getter<ai::Translation>()> load, std::function<void()> showOriginal) {
  // The error boundary is the outer one, so a failure replaces the loading view as well as the
  // translation. All three states include the header with its button to go back to the original.
  ui::ErrorBoundary(
      [load, showOriginal] {
        ui::LoadingBoundary(
            [load, showOriginal] {
              // load runs inside both boundaries, and the getter it returns is read only further
              // in, so a pending or failed read is met by them and not by the code that shows the
              // message.
              ui::Getter<ai::Translation> result = load();
              ui::Column(Style().Column().Gap(8), [result, showOriginal] {
                // Only the header is rebuilt when Source changes. A Source of "inglés", for
                // example, gives "Traducido del inglés".
                ui::Dynamic<std::string>([result] { return result().Source; }, [showOriginal](const std::string& src) {
                  translationHeader("Traducido del " + src, showOriginal);
                });
                // The text is cut with an ellipsis after 2000 lines, which bounds the height of a
                // very long translation.
                ui::Text([result] { return result().Text; },
                         Style().FontSize(14).MinWidth(0).Lines(2000).Ellipsis().Selectable())
                    .Key("text");
              }).Key("translation");
            },
            [showOriginal] {
              ui::Column(Style().Column().Gap(8), [showOriginal] {
                translationHeader("Traduciendo…", showOriginal);
                ui::Spinner().Label("Traduciendo").Key("spinner");
              }).Key("translating");
            });
      },
      [showOriginal](const base::Error& err, std::function<void()> retry) {
        // err and the moved retry are captured by reference, so this builder must run before the
        // handler returns.
        ui::Column(Style().Column().Gap(8), [&] {
          translationHeader("Traducción", showOriginal);
          ui::Text(err.Text(), Style().Color(Color(Role::Danger)).Lines(6).Ellipsis()).Key("error");
          ui::Button("Reintentar", std::move(retry), ui::ButtonKind::Standard, Style().AlignSelf(ui::Align::Start))
              .Key("retry");
        }).Key("translation-error");
      });
}

ui::Element& ComposerAIButton(const ui::Svg& icon, ui::Signal<bool> open, std::function<void()> toggle) {
  auto& b = ToolButton("ai", icon, Hint("Escribir con IA", KeyWriteWithAI));
  // open only tints the button; changing it is left to toggle, so the bar and the button cannot
  // disagree about who owns the state.
  b.StyleIf([open] { return open.Get(); }, Style().Background(Color(Role::Accent, 16)));
  b.OnClick([toggle] { call(toggle); });
  return b;
}

ui::Element& ComposerAI(const ComposerAIView& v) {
  const Style bar = Style().Column().Gap(8).Padding(10, 18).Background(Color(Role::Accent, 5));
  return ui::Column(bar, [v] {
           ui::Signal<bool> running = v.Running;
           // Shared by the field's submit and the button. The button is disabled during a run but
           // the field is not, so the check here is what stops Enter from starting a second draft.
           // Peek reads without subscribing.
           auto draft = [draft = v.Draft, running] {
             if (!running.Peek()) call(draft);
           };
           ui::Row(Style().Row().Gap(8).Center(), [&] {
             ui::Icon(v.Sparkles, Style().Width(16).Height(16).Color(Color(Role::Accent))).Key("mark");
             ui::InputOptions o;
             // Reply is a plain bool read once while building, so the placeholder does not change
             // during the life of the bar.
             o.placeholder = v.Reply ? "Qué quieres responder: «dile que sí, pero mejor el viernes»"
                                     : "Qué quieres escribir: «pide el presupuesto para la reforma, con plazo el viernes»";
             o.label = "Indicación para la IA";
             o.focusOnOpen = true;
             // The submitted string is ignored because the field is bound to v.Instruction, which
             // already holds it.
             o.onSubmit = [draft](const std::string&) { draft(); };
             ui::TextInput(v.Instruction, std::move(o), Style().Grow().MinWidth(0)).Key("instruction");
             ui::PrimaryButton("Redactar", draft)
                 .Disabled([running] { return running.Get(); })
                 .Tooltip("Escribe el mensaje a partir de la indicación y de lo que lleves escrito")
                 .Key("draft");
             tool("close-ai", v.CloseIcon, Hint("Cerrar", KeyWriteWithAI), [close = v.Close] { call(close); });
           }).Key("instruction-row");
           ui::Row(Style().Row().Gap(4).Wrap().Center(), [&] {
             // A missing HasSelection getter counts as no selection, and the label then refers to
             // everything written.
             ui::Text([sel = v.HasSelection] {
               return sel && sel() ? std::string("Reescribir la selección:") : std::string("Reescribir lo escrito:");
             }, kMuted.FontSize(12).Padding(0, 4, 0, 0)).Key("rewrite-label");
             // One copy of the function is shared by the buttons and the menu items, each of which
             // holds only the pointer.
             auto rewrite = std::make_shared<std::function<void(const std::string&)>>(v.Rewrite);
             // The first four presets become buttons and the others go into a menu: six presets
             // give four buttons and two menu items, while exactly four give no menu. The label is
             // also the key, so two of these presets with equal labels would get equal keys.
             for (size_t i = 0; i < v.Rewrites.size() && i < 4; ++i) {
               const render::Rewrite& r = v.Rewrites[i];
               barButton(r.Label, r.Label, running, [rewrite, running, how = r.How] {
                 if (!running.Peek() && *rewrite) (*rewrite)(how);
               });
             }
             if (v.Rewrites.size() > 4) {
               // Copied out of v because the menu is filled on opening, when the props passed to
               // this function may no longer exist.
               std::vector<render::Rewrite> rest(v.Rewrites.begin() + 4, v.Rewrites.end());
               auto& more = barButton("more", "Más…", running, nullptr);
               ui::OpensMenu(more, [rest, rewrite, running](ui::Menu& m) {
                 for (const render::Rewrite& r : rest)
                   m.Item(r.Label, [rewrite, running, how = r.How] {
                     // Items are enabled or disabled once, when the menu is filled. A run that
                     // starts while it is open does not change them, so the click checks again.
                     if (!running.Peek() && *rewrite) (*rewrite)(how);
                   }, {}, !running.Peek());
               });
             }
           }).Key("rewrites");
           ui::Show([running] { return running.Get(); }, [v] {
             ui::Row(Style().Row().Gap(8).Center(), [v] {
               ui::Spinner().Label("Escribiendo").Key("spinner");
               ui::Text([agent = v.Agent] { return "Escribiendo con " + (agent ? agent() : std::string()) + "…"; },
                        kMuted.FontSize(12))
                   .Key("writing");
               ui::Box(Style().Grow());
               ui::Button("Detener", [stop = v.Stop] { call(stop); }).Key("stop");
             }).Key("running");
           });
           // Error and result are independent parts: when both are set, the error stands above a
           // result that can still be used.
           ui::Show([err = v.Error] { return err && !err().empty(); }, [v] {
             ui::Text(v.Error, Style().FontSize(12).Color(Color(Role::Danger)).Selectable()).Key("error");
           });
           // The result appears as soon as it has text, even during a run, and scrolls beyond a
           // height of 240.
           ui::Show([res = v.Result] { return res && !res().empty(); }, [v] {
             ui::Scroll(Style()
                            .MaxHeight(240)
                            .Radius(8)
                            .Border(1, Color(Role::Border))
                            .Background(Color(Role::Background)),
                        [v] { ui::Text(v.Result, Style().FontSize(13).Padding(10, 12).Selectable()).Key("result-text"); })
                 .Key("ai-result");
             // The actions wait for the end of the run, so a partial result cannot be applied from
             // here.
             ui::Show([running = v.Running] { return !running.Get(); }, [v] {
               ui::Row(Style().Row().Gap(8).Center(), [v] {
                 // A missing Insert getter reads as false and gives "Reemplazar". Only the label
                 // depends on it; both cases call Apply.
                 ui::PrimaryButton([ins = v.Insert] { return ins && ins() ? std::string("Insertar") : std::string("Reemplazar"); },
                                   [apply = v.Apply] { call(apply); })
                     .Key("apply");
                 ui::Button("Otra versión", [again = v.Again] { call(again); }).Key("again");
                 ui::Button("Descartar", [dismiss = v.Dismiss] { call(dismiss); }).Key("dismiss");
               }).Key("result-actions");
             });
           });
         })
      .Key("ai-bar");
}

}  // namespace ostrel::render
