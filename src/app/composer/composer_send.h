// Sending from a composer: the outgoing message built from its state, the
// outbox entry, the send time, and the record of an immediate send that can
// still be taken back (UndoSend, in dialogs.h). The operations themselves are on Composer
// (buildMessage, send, saveDraft, discard) and Composers (restoreSend).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/time.h"
#include "mime/build.h"
#include "store/records_extra.h"

namespace ostrel::app {

// How long an immediate send waits in the outbox, so that it can be taken back.
inline constexpr base::Duration kUndoPeriod = std::chrono::seconds(6);

// An immediate send's time: now plus the undo period, cut down to the whole
// second, plus one second (so 6 to 7 seconds ahead, a whole second).
base::Time immediateSendTime(base::Time now);
// "Envío programado para el 24/12 a las 08:00", in at's own zone.
std::string scheduledNotice(base::Time at);
// The outbox entry for msg (built as raw) from account, due at sendAt:
// envelope recipients of To, Cc and Bcc, the subject, and the To line (each
// name, else the address, joined with ", ").
store::OutboxItem outboxEntry(const mime::Outgoing& msg, std::string raw, int64_t accountID, base::Time sendAt);
// The body's plain text without the line breaks at its very end.
std::string trimTrailingBreaks(std::string_view text);

}  // namespace ostrel::app
