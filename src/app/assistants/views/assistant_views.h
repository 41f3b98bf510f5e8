// The assistant's work in the reader and the composer: the summary card, the
// assistant menu, a message's translation, and the composer's assistant
// button and bar. All stateless; the assistant code fills the props and does
// every action. Assistant output is always plain text.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ai/translate.h"
#include "ui/core/reactive.h"
#include "ui/element.h"

namespace ostrel::render {

struct SummaryView {
  ui::Getter<std::string> Text;
  ui::Getter<std::string> Agent;
  ui::Getter<std::string> Error;
  ui::Getter<bool> Running;
  ui::Svg Sparkles;
  ui::Svg Close;
  ui::Svg Refresh;
  ui::Svg Copy;
  std::function<void()> Stop;  // may be absent
  std::function<void()> Again;
  std::function<void()> Dismiss;
};

// The summary card (key "summary").
ui::Element& Summary(const SummaryView& v);

// The toolbar button "Inteligencia artificial" (key "ai") and its menu,
// rebuilt on each opening.
ui::Element& AIMenu(const ui::Svg& icon, std::function<void()> summarize, std::function<void()> reply,
                    std::function<void()> replyAll, std::function<void()> settings, ui::Getter<bool> canTranslate,
                    std::function<void()> translate);

// A message's translation in place of its body. load starts or joins the
// translation and returns the getter of its result; the getter reads an
// async value, so loading and failure show through the boundaries here.
void MessageTranslation(std::function<ui::Getter<ai::Translation>()> load,
                        std::function<void()> showOriginal);

// One rewrite preset: the text shown and the instruction it hands over.
struct Rewrite {
  std::string Label;
  std::string How;
};

struct ComposerAIView {
  ui::Signal<std::string> Instruction;
  ui::Getter<std::string> Agent;
  ui::Getter<std::string> Error;
  ui::Getter<std::string> Result;
  ui::Signal<bool> Running;
  bool Reply = false;
  ui::Getter<bool> HasSelection;
  ui::Getter<bool> Insert;
  ui::Svg Sparkles;
  ui::Svg CloseIcon;
  std::vector<render::Rewrite> Rewrites;
  std::function<void(const std::string&)> Rewrite;
  std::function<void()> Draft;
  std::function<void()> Close;
  std::function<void()> Stop;  // may be absent
  std::function<void()> Apply;
  std::function<void()> Again;  // may be absent
  std::function<void()> Dismiss;
};

// The composer's toolbar button (key "ai") that opens and closes the bar.
ui::Element& ComposerAIButton(const ui::Svg& icon, ui::Signal<bool> open, std::function<void()> toggle);

// The composer's assistant bar (key "ai-bar").
ui::Element& ComposerAI(const ComposerAIView& v);

}  // namespace ostrel::render
