// Conversations of new messages, and the contacts they name.
#include <algorithm>
#include <unordered_map>

#include "base/strings.h"
#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

namespace {

constexpr int64_t kDay = 24 * 60 * 60;

// Automatic senders (no-reply addresses, bounces, mailer daemons) are not
// people the user corresponds with.
bool isNoReply(std::string_view address) {
  std::string lower = base::ToLower(address);
  std::string_view local = lower;
  if (size_t at = local.find('@'); at != std::string_view::npos) local = local.substr(0, at);
  for (std::string_view w : {"noreply", "no-reply", "donotreply", "do-not-reply"}) {
    if (local.find(w) != std::string_view::npos) return true;
  }
  return local.starts_with("bounce") || local.starts_with("mailer-daemon");
}

// The key SQLite's NOCASE compares by: ASCII letters folded, nothing else.
std::string noCaseKey(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

}  // namespace

base::Result<int64_t> Store::findThread(sql::Conn& c, const store::Message& m, std::string_view normalized) {
  std::vector<int64_t> found;
  auto gather = [&](int64_t id) {
    if (id != 0 && std::find(found.begin(), found.end(), id) == found.end()) found.push_back(id);
  };

  // The parent, the ancestors, and other copies of this very message. Their
  // conversations are met in the order of the Message-IDs, then of the
  // index, so that the one kept when they merge does not depend on the
  // order of the headers.
  std::vector<std::string_view> keys(m.References.begin(), m.References.end());
  keys.push_back(m.InReplyTo);
  keys.push_back(m.MessageID);
  std::erase(keys, std::string_view());
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  for (std::string_view key : keys) {
    auto st = c.query(
        "SELECT thread_id FROM messages INDEXED BY messages_copy_identity WHERE account_id = ? AND message_id = ?",
        m.AccountID, key);
    if (!st) return base::Fail(st.error());
    if (auto s = st->each([&](sql::Stmt& r) { gather(r.i64(0)); }); !s) return base::Fail(s.error());
  }

  // Replies stored before this message: by their In-Reply-To (as written)
  // or their References (in any letter case), in the order of their own
  // Message-IDs, then rows.
  if (!m.MessageID.empty()) {
    struct Reply {
      int64_t id;
      std::string messageID;
      int64_t thread;
    };
    std::vector<Reply> replies;
    auto collect = [&](sql::Stmt& r) { replies.push_back({r.i64(0), r.text(1), r.i64(2)}); };
    for (std::string_view q :
         {"SELECT id, message_id, thread_id FROM messages WHERE account_id = ? AND in_reply_to = ? AND in_reply_to <> ''",
          "SELECT m.id, m.message_id, m.thread_id FROM message_refs r JOIN messages m ON m.id = r.message_row "
          "WHERE r.account_id = ? AND r.ref = ?"}) {
      auto st = c.query(q, m.AccountID, m.MessageID);
      if (!st) return base::Fail(st.error());
      if (auto s = st->each(collect); !s) return base::Fail(s.error());
    }
    std::sort(replies.begin(), replies.end(), [](const Reply& a, const Reply& b) {
      return a.messageID != b.messageID ? a.messageID < b.messageID : a.id < b.id;
    });
    for (const Reply& r : replies) gather(r.thread);
  }

  if (found.empty()) {
    // Headers connect nothing: a reply or forward (its subject had a
    // prefix) joins the newest message of the same subject in the month
    // before it (or the day after, for clocks that disagree).
    if (normalized.empty() || normalized == base::TrimSpace(m.Subject)) return 0;
    int64_t date = unix(m.Date);
    return c.integer(
        "SELECT thread_id FROM messages "
        "WHERE account_id = ? AND norm_subject = ? AND date BETWEEN ? AND ? "
        "ORDER BY date DESC, id DESC LIMIT 1",
        m.AccountID, base::ToLower(normalized), date - 30 * kDay, date + kDay);
  }

  // Everything the headers connect becomes one conversation.
  for (size_t i = 1; i < found.size(); ++i) {
    auto n = c.exec("UPDATE messages SET thread_id = ? WHERE thread_id = ?", found[0], found[i]);
    if (!n) return base::Fail(n.error());
  }
  return found[0];
}

base::Status Store::addContacts(sql::Conn& c, const std::vector<const store::Message*>& added) {
  // What the batch's occurrences of one address add up to: one more each,
  // the last name given, the newest date.
  struct Tally {
    std::string_view email, name;
    int64_t count, lastSeen;
  };
  std::vector<Tally> tallies;
  std::unordered_map<std::string, size_t> byKey;
  auto count = [&](const mime::Address& a, int64_t date) {
    std::string_view email = base::TrimSpace(a.Email);
    if (email.empty() || email.find('@') == std::string_view::npos || isNoReply(email)) return;
    auto [it, fresh] = byKey.emplace(noCaseKey(email), tallies.size());
    if (fresh) {
      tallies.push_back({email, a.Name, 1, date});
      return;
    }
    Tally& t = tallies[it->second];
    ++t.count;
    if (!a.Name.empty()) t.name = a.Name;
    t.lastSeen = std::max(t.lastSeen, date);
  };
  for (const store::Message* m : added) {
    int64_t date = unix(m->Date);
    count(m->From, date);
    for (const auto& a : m->To) count(a, date);
    for (const auto& a : m->Cc) count(a, date);
  }
  for (const Tally& t : tallies) {
    auto n = c.exec(
        "INSERT INTO contacts(email, name, count, last_seen) VALUES(?, ?, ?, ?) "
        "ON CONFLICT(email) DO UPDATE SET count = count + excluded.count, "
        "name = CASE WHEN excluded.name <> '' THEN excluded.name ELSE name END, "
        "last_seen = max(last_seen, excluded.last_seen)",
        t.email, t.name, t.count, t.lastSeen);
    if (!n) return base::Fail(n.error());
  }
  return {};
}

}  // namespace ostrel::store
