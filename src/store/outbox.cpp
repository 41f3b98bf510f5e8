// The outbox: queued outgoing messages and their status machine.
#include <optional>

#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

namespace {

// Keeps outgoing messages as rows of the outbox table and moves them through their statuses. An
// entry goes in as queued unless the caller names another status, ClaimNextDue marks it sending
// once its time has come, and SetOutboxStatus records how it ended. Failed and unconfirmed entries
// can be queued again, and RecoverSending turns entries left in sending into unconfirmed ones.
// Changes go through the writer, listings and lookups through a reader, and full rows are decoded
// by scanOutbox. The statuses are spelled out in some statements and taken from the Outbox
// constants elsewhere, so both have to agree.
constexpr std::string_view kOutboxColumns =
    "id, account_id, raw, recipients_json, subject, to_text, send_at, status, error, draft_json, created_at";

// The stored recipients, or nothing when they are not a JSON array of texts.
std::optional<std::vector<std::string>> recipientsOf(std::string_view json) {
  // One element that is not a text rejects the whole list, so that no recipient is dropped
  // unnoticed. An empty array is still a readable list: "[]" gives an empty vector, ["a", 1] gives
  // nothing, and ClaimNextDue words its error by that difference.
  auto j = base::ParseJson(json);
  if (!j || !j->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& v : *j) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

// The indexes are positions in kOutboxColumns, so a column added or moved there has to be changed
// here too. ClaimNextDue also reads column 3 by number.
OutboxItem scanOutbox(const sql::Stmt& st) {
  OutboxItem o;
  o.ID = st.i64(0);
  o.AccountID = st.i64(1);
  o.Raw = st.text(2);
  // An unreadable list becomes an empty one here, so the entry can still be listed and shown.
  o.Recipients = recipientsOf(st.text(3)).value_or(std::vector<std::string>{});
  o.Subject = st.text(4);
  o.To = st.text(5);
  o.SendAt = timeOf(st.i64(6));
  o.Status = st.text(7);
  o.Error = st.text(8);
  o.Draft = st.text(9);
  o.CreatedAt = timeOf(st.i64(10));
  return o;
}

// Shown to the user in the outbox dialog.
constexpr std::string_view kUnreadableRecipients = "no se pueden leer los destinatarios del mensaje";
constexpr std::string_view kNoRecipients = "el mensaje no tiene destinatarios";

}  // namespace

// Returns the new row's id; the ID in the item is ignored. Recipients are not checked at this
// point: an entry without them is stored and fails when it is claimed.
base::Result<int64_t> Store::QueueOutgoing(const store::OutboxItem& item) {
  base::Time created = item.CreatedAt.IsZero() ? base::Time::Now() : item.CreatedAt;
  std::string status = item.Status.empty() ? std::string(OutboxQueued) : item.Status;
  // Made an array from the start, so that no recipients are stored as "[]" and not as null, which
  // recipientsOf would report as unreadable.
  base::OrderedJson recipients = base::OrderedJson::array();
  for (const auto& r : item.Recipients) recipients.push_back(r);
  auto w = writer();
  if (!w) return base::Fail(w.error());
  auto st = (*w)->prepare(
      "INSERT INTO outbox(account_id, raw, recipients_json, subject, to_text, send_at, status, error, draft_json, "
      "created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!st) return base::Fail(st.error());
  st->bind(1, item.AccountID);
  st->bindBlob(2, item.Raw);
  st->bind(3, base::Dump(recipients));
  st->bind(4, item.Subject);
  st->bind(5, item.To);
  st->bind(6, unix(item.SendAt));
  st->bind(7, status);
  st->bind(8, item.Error);
  st->bind(9, item.Draft);
  st->bind(10, unix(created));
  if (auto s = st->run(); !s) return base::Fail(s.error());
  // The last inserted id belongs to the connection, so it is read while the lease is still held;
  // afterwards another insert could replace it.
  return (*w)->lastInsertRowid();
}

namespace {

// The condition is pasted into the SQL as it stands, so it must be fixed text with exactly one
// placeholder, which the status fills.
base::Result<std::vector<OutboxItem>> outboxList(sql::Conn& c, std::string_view cond, std::string_view status) {
  auto st = c.query(std::string("SELECT ") + std::string(kOutboxColumns) + " FROM outbox WHERE " +
                        std::string(cond) + " ORDER BY send_at, id",
                    status);
  if (!st) return base::Fail(st.error());
  std::vector<OutboxItem> out;
  if (auto s = st->each([&](sql::Stmt& row) { out.push_back(scanOutbox(row)); }); !s) return base::Fail(s.error());
  return out;
}

}  // namespace

base::Result<std::vector<store::OutboxItem>> Store::Outbox() const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  return outboxList(**r, "status <> ?", OutboxSent);
}

base::Result<std::vector<store::OutboxItem>> Store::SentOutbox() const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  return outboxList(**r, "status = ?", OutboxSent);
}

// Each pass claims the earliest due entry, the lower id first when times are equal. One without
// usable recipients is marked failed and the loop tries the next; it ends because a failed entry
// is no longer queued. ErrNotFound means nothing is due. The entry returned is already stored as
// sending, so the caller has to record its outcome.
base::Result<store::OutboxItem> Store::ClaimNextDue(base::Time now) {
  for (;;) {
    store::OutboxItem item;
    std::optional<std::vector<std::string>> recipients;
    {
      // The writer pool of a store holds a single connection, so this lease must end with the
      // block, before the writer is asked for again below.
      auto w = writer();
      if (!w) return base::Fail(w.error());
      // Choosing and marking in one statement: no entry is claimed twice.
      auto st = (*w)->query(std::string("UPDATE outbox SET status = 'sending' WHERE id = ("
                                        "SELECT id FROM outbox WHERE status = 'queued' AND send_at <= ? "
                                        "ORDER BY send_at, id LIMIT 1) RETURNING ") +
                                std::string(kOutboxColumns),
                            unix(now));
      if (!st) return base::Fail(st.error());
      auto row = st->step();
      if (!row) return base::Fail(row.error());
      if (!*row) return base::Fail(ErrNotFound);
      item = scanOutbox(*st);
      recipients = recipientsOf(st->text(3));
      // The row arrives before the UPDATE has ended, and its change is committed only at the end;
      // an error there must not pass for a claim. What is needed from the row has been copied by
      // now.
      if (auto s = st->run(); !s) return base::Fail(s.error());
    }
    if (recipients && !recipients->empty()) return item;
    // Handing this entry out would send the message to nobody (or fail
    // half-way in SMTP): it fails here and the user sees why.
    std::string_view why = recipients ? kNoRecipients : kUnreadableRecipients;
    auto w = writer();
    if (!w) return base::Fail(w.error());
    // The writer was released in between, so the entry may have been changed or deleted; the
    // status condition then leaves it alone.
    auto n = (*w)->exec("UPDATE outbox SET status = 'failed', error = ? WHERE id = ? AND status = 'sending'", why,
                        item.ID);
    if (!n) return base::Fail(n.error());
  }
}

// Sets the status whatever the current one is, and an id that does not exist is no error.
base::Status Store::SetOutboxStatus(int64_t id, std::string_view status, std::string_view error) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  auto n = (*w)->exec("UPDATE outbox SET status = ?, error = ? WHERE id = ?", status, error, id);
  if (!n) return base::Fail(n.error());
  return {};
}

// The status is the one the caller last saw. If the entry has moved on since, nothing changes and
// the result is false: of two retries of one failed entry, the second finds it queued.
base::Result<bool> Store::RetryOutbox(int64_t id, std::string_view status) {
  if (status != OutboxFailed && status != OutboxUnconfirmed) return false;
  auto w = writer();
  if (!w) return base::Fail(w.error());
  auto n = (*w)->exec("UPDATE outbox SET status = 'queued', error = '', send_at = ? WHERE id = ? AND status = ?",
                      unix(base::Time::Now()), id, status);
  if (!n) return base::Fail(n.error());
  return *n > 0;
}

// Sends nothing itself: it only makes a queued entry due, for ClaimNextDue to pick up.
base::Result<bool> Store::SendOutboxNow(int64_t id) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  auto n = (*w)->exec("UPDATE outbox SET send_at = ? WHERE id = ? AND status = 'queued'", unix(base::Time::Now()), id);
  if (!n) return base::Fail(n.error());
  return *n > 0;
}

// Deletes the entry only while it is in one of the given statuses, so one claimed in the meantime
// stays unless sending is among them. The list travels as one JSON parameter, which keeps the SQL
// the same for any number of statuses.
base::Result<bool> Store::CancelOutbox(int64_t id, const std::vector<std::string>& statuses) {
  if (statuses.empty()) return false;
  base::OrderedJson list = base::OrderedJson::array();
  for (const auto& s : statuses) list.push_back(s);
  auto w = writer();
  if (!w) return base::Fail(w.error());
  auto n = (*w)->exec("DELETE FROM outbox WHERE id = ? AND status IN (SELECT value FROM json_each(?))", id,
                      base::Dump(list));
  if (!n) return base::Fail(n.error());
  return *n > 0;
}

// Whether such a message went out is not known, and queuing it again could send it twice. Every
// sending row is changed, so this must not run while a claimed entry is still being sent.
base::Status Store::RecoverSending() {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  auto n = (*w)->exec("UPDATE outbox SET status = 'unconfirmed', error = '' WHERE status = 'sending'");
  if (!n) return base::Fail(n.error());
  return {};
}

base::Result<store::OutboxItem> Store::OutboxItem(int64_t id) const {
  auto r = reader();
  if (!r) return base::Fail(r.error());
  auto st = (*r)->query(std::string("SELECT ") + std::string(kOutboxColumns) + " FROM outbox WHERE id = ?", id);
  if (!st) return base::Fail(st.error());
  auto row = st->step();
  if (!row) return base::Fail(row.error());
  if (!*row) return base::Fail(ErrNotFound);
  return scanOutbox(*st);
}

// Unlike CancelOutbox it does not look at the status, and a missing entry counts as success.
base::Status Store::DeleteOutbox(int64_t id) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  auto n = (*w)->exec("DELETE FROM outbox WHERE id = ?", id);
  if (!n) return base::Fail(n.error());
  return {};
}

namespace {

std::string rfc3339(base::Time t) {
  if (t.IsZero()) return "0001-01-01T00:00:00Z";
  return t.Format("2006-01-02T15:04:05.999999999Z07:00");
}

}  // namespace

// The raw message is left out, and the draft goes as a text holding JSON, not as a nested object.
void to_json(base::OrderedJson& j, const OutboxItem& o) {
  j = base::OrderedJson::object();
  j["id"] = o.ID;
  j["accountId"] = o.AccountID;
  j["recipients"] = o.Recipients;
  j["subject"] = o.Subject;
  j["to"] = o.To;
  j["sendAt"] = rfc3339(o.SendAt);
  j["status"] = o.Status;
  j["error"] = o.Error;
  j["draft"] = o.Draft;
  j["createdAt"] = rfc3339(o.CreatedAt);
}

}  // namespace ostrel::store
