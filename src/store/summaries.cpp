// Assistant summaries and invitation answers.
#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

// Reads and writes two kinds of record, each held as one row per key: a summary under a message
// key, an invitation reply under account, uid and recurrence. Lookups take a reader connection and
// saves a writer, and a failure at any step goes back to the caller as its error. A key with no
// row gives ErrNotFound, so callers can tell absence from a database failure. Times pass through
// unix() on the way in and timeOf() on the way out, so the two must stay inverse.
base::Result<store::Summary> Store::Summary(std::string_view key) const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  auto st = (*r)->query("SELECT agent, text, created FROM summaries WHERE message_key = ?", key);
  if (!st) return base::Fail(st.error());
  auto row = st->step();
  if (!row) return base::Fail(row.error());
  if (!*row) return base::Fail(ErrNotFound);
  // Inside a member, plain Summary would name the method, so the type needs its store:: qualifier.
  store::Summary s;
  s.Agent = st->text(0);
  s.Text = st->text(1);
  s.Created = timeOf(st->i64(2));
  return s;
}

base::Status Store::SaveSummary(std::string_view key, const store::Summary& s) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  // A second save for the same key replaces agent, text and time together, so nothing of the
  // earlier summary remains.
  auto r = (*w)->exec(
      "INSERT INTO summaries(message_key, agent, text, created) VALUES(?, ?, ?, ?) "
      "ON CONFLICT(message_key) DO UPDATE SET agent = excluded.agent, text = excluded.text, "
      "created = excluded.created",
      key, s.Agent, s.Text, unix(s.Created));
  if (!r) return base::Fail(r.error());
  return {};
}

base::Result<store::InvitationReply> Store::InvitationReply(int64_t accountID, std::string_view uid,
                                                            std::string_view recurrence) const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  auto st = (*r)->query(
      "SELECT sequence, status, replied FROM invitation_replies "
      "WHERE account_id = ? AND uid = ? AND recurrence = ?",
      accountID, uid, recurrence);
  if (!st) return base::Fail(st.error());
  auto row = st->step();
  if (!row) return base::Fail(row.error());
  if (!*row) return base::Fail(ErrNotFound);
  store::InvitationReply ir;
  ir.UID = std::string(uid);
  ir.Recurrence = std::string(recurrence);
  ir.Sequence = st->i64(0);
  ir.Status = st->text(1);
  ir.Replied = timeOf(st->i64(2));
  return ir;
}

base::Status Store::SaveInvitationReply(int64_t accountID, const store::InvitationReply& ir) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  // The last save wins whatever its sequence: storing 2 over 3 leaves 2.
  auto r = (*w)->exec(
      "INSERT INTO invitation_replies(account_id, uid, recurrence, sequence, status, replied) "
      "VALUES(?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(account_id, uid, recurrence) DO UPDATE SET sequence = excluded.sequence, "
      "status = excluded.status, replied = excluded.replied",
      accountID, ir.UID, ir.Recurrence, ir.Sequence, ir.Status, unix(ir.Replied));
  if (!r) return base::Fail(r.error());
  return {};
}

}  // namespace ostrel::store
