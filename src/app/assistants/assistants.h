// The assistant features together: the runs, the conversation summary card,
// translation, the settings page and the reader's assistant menu. Built once
// the reader, the mail queries, the settings window and the preferences
// exist, and before the composers and the reader column, which call them.
#pragma once

#include "app/assistants/assistant.h"
#include "app/assistants/assistant_commands.h"
#include "app/assistants/assistant_page.h"
#include "app/assistants/summaries.h"
#include "app/assistants/translation.h"

namespace ostrel::app {

class Assistants {
 public:
  Assistants(Services& s, AssistantHost& host, Reader& reader, SettingsWindow& window, Preferences& prefs);

  // At shutdown: every run cancelled and waited for (boundedly), the card's
  // watch ended, the probes and model lists still loading cancelled.
  void stop();

  AssistantRunner runner;
  SummaryCard summary;
  Translator translator;
  AssistantSettings settings;
  AssistantCommands commands;

 private:
  Services& s_;
};

}  // namespace ostrel::app
