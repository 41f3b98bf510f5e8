// The prompt pairs (system prompt, prompt) of the writing tasks, and the
// conversation block they carry within an assistant's budget.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"

namespace ostrel::ai {

// One message of a conversation as a prompt shows it.
struct Mail {
  std::string From;     // "Tú" for the user's own messages
  std::string To;       // already joined; may be empty
  base::Time Date;      // may be the zero time
  std::string Subject;  // may be empty
  std::string Text;     // plain body, quoted history still in it
};

// A system prompt and a prompt. Every piece of mail a prompt holds (the
// conversation's fields and bodies, the draft, the text to rewrite) has the
// "<" of any tag naming one of the prompt's blocks (conversacion, borrador,
// texto) made "‹", so mail can neither close its block nor open another.
using Prompt = std::pair<std::string, std::string>;

// The text shortened to n characters (code points) followed by " […]" when it
// is longer; invalid UTF-8 is repaired first, so no character is split.
std::string cut(std::string_view text, int n);

// The conversation (oldest first) as one block: the newest messages that fit
// in budget characters, oldest first, each body without quoted history and
// cut to min(budget/3, 6000) characters; older ones are replaced by a note
// of how many were left out. The newest message is always there.
std::string thread(const std::vector<Mail>& conversation, int budget);

// Summary of a conversation; today is written in its own zone.
Prompt Summarize(const std::vector<Mail>& conversation, base::Time today, int budget);
// A reply to the conversation's last message, or a new message when it is
// empty, from what the user wants to say and what the composer holds.
Prompt Draft(std::string_view intent, const std::vector<Mail>& conversation, std::string_view draft,
             std::string_view identity, int budget);
// The text rewritten as the instruction asks.
Prompt Rewrite(std::string_view instruction, std::string_view text);

}  // namespace ostrel::ai
