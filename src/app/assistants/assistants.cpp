// The assistant features built together and stopped together.
#include "app/assistants/assistants.h"

#include "app/common/services.h"
#include "app/reader/reader.h"

namespace ostrel::app {

Assistants::Assistants(Services& s, AssistantHost& host, Reader& reader, SettingsWindow& window, Preferences& prefs)
    : runner(s),
      summary(s, runner, reader),
      translator(reader, s.mailQueries.mailData),
      settings(s, runner, window, prefs),
      commands(s, host, window, reader, summary, translator),
      s_(s) {}

void Assistants::stop() {
  runner.stop();
  summary.stopFollowing();
  // Probes and model lists still loading are cancelled with them.
  s_.mailQueries.aiAgents->InvalidateAll();
  s_.mailQueries.aiModels->InvalidateAll();
}

}  // namespace ostrel::app
