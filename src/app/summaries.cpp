// The conversation summary card: written by the assistant on request, stored
// under the conversation's latest message, shown again when it is reopened.
#include "app/summaries.h"

#include "base/format.h"

namespace ostrel::app {

// The old run is stopped while key still names it, so a stop callback that runs at once passes its
// key test. Once key has changed, whatever that run still delivers is ignored.
void summaryState::reset(const std::string& k) {
  if (cancel) {
    // A stop callback sets cancel to nullptr itself, so the function runs from a local that
    // outlives the field's value.
    base::CancelFunc c = std::move(cancel);
    cancel = nullptr;
    c();
  }
  key = k;
  sum.Set(store::Summary{});
  shown.Set(false);
  running.Set(false);
  err.Set("");
}

// A message with no Message-ID and store ID 42 gives "id:42".
std::string summaryKey(const store::Message& latest) {
  if (!latest.MessageID.empty()) return latest.MessageID;
  return base::Sprintf("id:%d", latest.ID);
}

}  // namespace ostrel::app
