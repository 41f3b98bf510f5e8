// Appends, drafts and attachment data: server first, the caller waits.
#include "base/format.h"
#include "engine/actions.h"
#include "engine/conn.h"
#include "engine/engine.h"
#include "engine/worker.h"
#include "store/store.h"

namespace ostrel::engine {

// Finds the folder for the role, runs the APPEND as a job on the account's worker and blocks until
// it ends. The event goes out after the job's own sync, so listeners that reload can already find
// the message in the store.
base::Status Engine::Append(int64_t accountID, std::string_view role, std::string_view bytes,
                            const std::vector<std::string>& flags) {
  auto folder = db().FolderByRole(accountID, role);
  if (!folder) return base::Fail(base::Errorf("the account has no %s folder", role));
  auto w = worker(accountID);
  if (!w) return base::Fail(w.error());
  // Taken before the job is queued, so the message is dated by the call and not by the moment a
  // busy worker gets to it.
  base::Time now = timings().Wall->Now();
  // Copies: a worker that quits may still run the job after the wait gave up.
  auto st = (*w)->doJob([folder = *folder, bytes = std::string(bytes), flags, now](Conn& c) -> base::Status {
    imap::AppendOptions o{.Flags = flags, .Time = now};
    auto cmd = c.client().Append(folder.Path, static_cast<int64_t>(bytes.size()), &o);
    // The command holds the client's writer until Close: write it all, then close, then wait.
    auto wrote = cmd->Write(bytes);
    // Runs even after a failed write, because it is what frees the client's writer.
    auto closed = cmd->Close();
    if (!wrote) return wrote;
    if (!closed) return closed;
    if (auto r = cmd->Wait(); !r) return base::Fail(r.error());
    // The server has accepted the message by now, so a failed sync is logged; returning it would
    // invite the caller to append a second time.
    if (auto s = c.syncFolderID(folder.ID); !s) {
      c.e.log().Printf("append to %s: sync: %v", folder.Path, s.error());
    }
    return {};
  });
  if (!st) return st;
  emit(Event{.AccountID = accountID, .Messages = true});
  return {};
}

base::Status Engine::ReplaceDraft(int64_t accountID, std::string_view bytes, int64_t previousID) {
  // The new draft is stored before the old one goes, so a failed append leaves the previous
  // version in place.
  if (auto st = Append(accountID, store::RoleDrafts, bytes, {imap::FlagDraft, imap::FlagSeen}); !st) return st;
  if (previousID == 0) return {};
  return expunge({previousID});
}

base::Result<Attachment> Engine::AttachmentData(int64_t messageID, std::string_view partID) {
  auto m = db().Message(messageID);
  if (!m) return base::Fail(m.error());
  auto parsed = Parsed(*m);
  if (!parsed) return base::Fail(parsed.error());
  // The parse result belongs to this call, so the part's bytes can be moved out of it.
  return attachmentOf(parsed->Parts, partID);
}

base::Result<Attachment> attachmentOf(std::vector<mime::Part>& parts, std::string_view partID) {
  for (auto& p : parts) {
    if (p.PartID == partID) return Attachment{std::move(p.Data), std::move(p.Filename)};
  }
  return base::Fail(base::Error("the attachment is missing"));
}

}  // namespace ostrel::engine
