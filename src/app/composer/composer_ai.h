// The composer's assistant bar: its state on the composer, what text a
// request is about, the requests (a draft or a rewrite) through the assistant with
// generations that keep late answers out, and applying the answer into the
// body. UI thread of the composer's window, except the conversation read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "ai/prompts.h"
#include "app/assistants/views/assistant_views.h"
#include "base/error.h"
#include "ui/core/reactive.h"

namespace ostrel::ui {
class RichDocument;
}

namespace ostrel::app {

struct Composer;

struct composerAI {
  ui::Signal<bool> open{false};
  ui::Signal<std::string> instruction;
  ui::Signal<bool> running{false};
  ui::Signal<std::string> result;  // the text so far, then the final text (Markdown)
  ui::Signal<std::string> err;
  // The span of the body the result is for, in characters; equal: an insertion.
  ui::Signal<int> start{0}, end{0};
  std::function<void()> cancel;  // stops the running request
  std::function<void()> again;   // repeats the last request
  uint64_t version = 0;          // the document's version at the start (rich text)
  std::string body;              // the Markdown source at the start
  // Every request and every close advances it; answers of another are dropped.
  uint64_t reqGen = 0;
};

// The rewrite presets as the bar shows them.
const std::vector<render::Rewrite>& barRewrites();

// The end of the user's own text from 0: paragraphs up to the first
// quotation, signature paragraph, "--" line, line of ten hyphens or
// attribution line above a quote; empty paragraphs do not move it.
int ownSpan(const ui::RichDocument& doc);

struct aiTargetSpan {
  int start = 0, end = 0;
  std::string text;  // Markdown
};
// The selection in rich-text mode, else the own text (trimmed Markdown).
aiTargetSpan aiTarget(Composer& c);

// Turns (target text, conversation) into (system text, prompt) or an error.
using aiBuild = std::function<base::Result<ai::Prompt>(const std::string& target, const std::vector<ai::Mail>& mails)>;

// Nothing while one runs; the conversation only for replies when wanted.
void aiRequest(Composer& c, aiBuild build, bool withThread);
void aiDraft(Composer& c);
void aiRewrite(Composer& c, const std::string& how);
// Replaces the span (worked out again when the body changed) with the result.
void aiApply(Composer& c);
void aiClose(Composer& c);
void toggleAI(Composer& c);
// The toolbar button and the bar with its shortcut; both only while "ai" is on.
void aiButton(Composer& c);
void aiBar(Composer& c);
// Advances the generation and stops a running request (the window went).
void aiAbandon(Composer& c);

// The configured assistant's name, with " · " and the model when one is set.
std::string agentLabel(std::string_view kind, std::string_view model);

}  // namespace ostrel::app
