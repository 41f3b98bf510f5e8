// The reader's assistant button and menu, and the reply with the assistant.
#include "app/assistants/assistant_commands.h"

#include <vector>

#include "app/assistants/assistant_host.h"
#include "app/assistants/summaries.h"
#include "app/assistants/translation.h"
#include "app/assistants/views/assistant_views.h"
#include "app/common/icons.h"
#include "app/common/services.h"
#include "app/composer/composer.h"
#include "app/reader/reader.h"
#include "app/settings/settings_window.h"

namespace ostrel::app {

// Turns the reader's assistant button, its menu and the menu command into calls on the summary
// card, the translator, the settings window and the composer host. Both kinds of reply end in
// replyWithAI, which reads the open messages at that moment and hands the last one to the host.
// The object keeps references, so what is passed in must outlive it.
AssistantCommands::AssistantCommands(Services& s, AssistantHost& host, SettingsWindow& settings, Reader& reader,
                                     SummaryCard& summary, Translator& translator)
    : s_(s), host_(host), settings_(settings), reader_(reader), summary_(summary), translator_(translator) {}

void AssistantCommands::ReplyWithAI() {
  s_.update([this] { replyWithAI(ComposeKind::Reply); });
}

void AssistantCommands::replyWithAI(ComposeKind kind) {
  const std::vector<store::Message>& msgs = reader_.messages.Peek();
  if (!s_.prefs.Peek().ai || msgs.empty()) return;
  // The message is passed by value, so the composer's side gets its own copy and does not depend
  // on what the reader shows later.
  host_.composeReply(kind, [](const ComposerPtr& c) { c->ai.open.Set(true); }, msgs.back());
}

void AssistantCommands::menu() {
  ui::Show([this] { return s_.prefs.Get().ai; }, [this] {
    render::AIMenu(
        icon("sparkles"), [this] { summary_.summarize(true); }, [this] { replyWithAI(ComposeKind::Reply); },
        [this] { replyWithAI(ComposeKind::ReplyAll); }, [this] { settings_.open("ai"); },
        [this] { return translator_.canTranslate(); }, [this] { translator_.translate(); });
  });
}

}  // namespace ostrel::app
