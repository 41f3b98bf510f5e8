// The server steps of the user's actions (flag replay, moves, deletes,
// appends, folder management), run as jobs on an account's session
// connection. Each selects its folder and refuses with errMessageGone when
// the stored copies no longer match it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/engine.h"
#include "imap/types.h"
#include "mime/parse.h"
#include "store/records.h"

namespace ostrel::engine {

class Conn;

// UID commands carry at most this many UIDs.
inline constexpr size_t kMaxUIDsPerCommand = 2000;

// ---- Flags (flags.cpp) ----

// The IMAP form of a stored flag name; empty for an unknown one.
std::string imapFlag(std::string_view flag);
// Sends the account's pending flag changes. Returns only connection, quota
// and store failures; server refusals are handled and recorded here.
base::Status replayFlags(Conn& c);
// The pending changes of one folder, in the store's order.
base::Status sendFolderFlags(Conn& c, const std::vector<store::PendingFlag>& group, const store::Folder& folder);
// The server will never take this flag change.
bool permanentFlagRejection(const base::Error& err);
// UID STORE of one flag on the set, FETCH data dropped.
base::Status storeFlag(Conn& c, const imap::UIDSet& set, std::string_view flag, bool on);

// ---- Moves and deletes (moves.cpp) ----

// Selects path, then errMessageGone (and a full sync asked for) when any
// message was stored under another UIDVALIDITY or none.
base::Status selectActionMessages(Conn& c, const std::string& path, const std::vector<store::Message>& msgs);
// UID MOVE, or UID COPY and expungeUIDs; errNoUIDPlus without either.
base::Result<imap::CopyData> moveUIDs(Conn& c, const imap::UIDSet& set, const std::string& dest);
// UID STORE +FLAGS.SILENT (\Deleted), then UID EXPUNGE of the same set;
// never a plain EXPUNGE, which would take other clients' deleted mail too.
base::Status expungeUIDs(Conn& c, const imap::UIDSet& set);
// The UIDs of the selected folder holding the messages' Message-IDs: for
// each message those at or above minUID, or with minUID 0 the highest only.
base::Result<std::vector<uint32_t>> searchMessageIDs(Conn& c, const std::vector<store::Message>& msgs,
                                                     uint32_t minUID);
// A refusal the server may not repeat a moment later.
bool isPassingRefusal(const base::Error& err);
// Runs cmd, and once more after a pause when it met a passing refusal.
base::Result<imap::CopyData> retryRefused(Conn& c, const std::function<base::Result<imap::CopyData>()>& cmd);
// A UID set of the UIDs in their order.
imap::UIDSet uidSet(const std::vector<uint32_t>& uids);

// ---- Attachments (append.cpp) ----

// The first part with exactly that part ID (its bytes moved out), or "the
// attachment is missing".
base::Result<Attachment> attachmentOf(std::vector<mime::Part>& parts, std::string_view partID);

}  // namespace ostrel::engine
