// The contact profile of the context panel, computed from the stored rows.
#include <algorithm>
#include <map>

#include "base/strings.h"
#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

namespace {

// Public free mail services: a shared domain says nothing about the
// person's organisation.
constexpr std::string_view kFreeMailDomains[] = {
    "gmail.com",   "googlemail.com", "outlook.com", "outlook.es", "hotmail.com", "hotmail.es", "live.com",
    "msn.com",     "yahoo.com",      "yahoo.es",    "ymail.com",  "icloud.com",  "me.com",     "mac.com",
    "aol.com",     "protonmail.com", "proton.me",   "gmx.com",    "yandex.com",
};


}  // namespace

// The whole domain has to match after lowering: "Gmail.COM" is found, "mail.gmail.com" is not.
// Entries in the table must therefore be in lower case.
bool GenericDomain(std::string_view domain) {
  std::string d = base::ToLower(domain);
  return std::find(std::begin(kFreeMailDomains), std::end(kFreeMailDomains), d) != std::end(kFreeMailDomains);
}

namespace {

// The sender is one of the user's accounts or identities (ASCII case ignored).
constexpr std::string_view kFromUser =
    "(EXISTS (SELECT 1 FROM accounts a WHERE a.email = m.from_email COLLATE NOCASE) "
    "OR EXISTS (SELECT 1 FROM identities i WHERE i.email = m.from_email COLLATE NOCASE))";

// One message of the correspondence.
struct msg {
  int64_t thread = 0;
  std::string subject;
  base::Time date;
  // False means that the user wrote it to the contact.
  bool fromThem = false;
  bool seen = false;
  // This and the list mark are filled only for messages from the contact; the query gives 0 for
  // the user's own.
  bool body = false;
  bool list = false;
  int64_t account = 0;
};

ContactThread threadOf(const msg& m) { return {m.thread, m.subject, m.date, m.fromThem}; }

// With an even number of spans the upper of the middle two is taken: 1, 2, 3 and 10 hours give 3.
// Zero stands for no replies, which is unambiguous because the caller drops spans of zero or less.
base::Duration median(std::vector<base::Duration> spans) {
  if (spans.empty()) return base::Duration(0);
  std::sort(spans.begin(), spans.end());
  return spans[spans.size() / 2];
}

}  // namespace

// Collects the correspondence in both directions, oldest first, derives the counts and reply times
// from it in memory, then adds attachments, links and colleagues with further queries. An address
// with no messages gets a profile holding only the email, and a failure in any query fails the
// whole call.
base::Result<store::ContactProfile> Store::ContactProfile(std::string_view address, base::Time now) {
  store::ContactProfile p;
  p.Email = std::string(address);
  std::vector<msg> entries;
  {
    // The lease ends with this block, before the later reads take their own. In a store kept in
    // memory, reads share the writer's only connection, so holding one while asking for another
    // has to be avoided.
    auto r = reader();
    if (!r) return base::Fail(r.error());
    // The first half finds messages from the contact, the second those the user sent with the
    // contact in To or Cc; column 8 tells them apart. Invalid JSON in either field is read as an
    // empty list, since json_each would otherwise fail the query. The order, date and then id, is
    // relied on by everything computed below.
    auto st = (*r)->query(
        "SELECT m.id, m.message_id, m.thread_id, m.subject, m.date, m.seen, m.account_id, m.from_name, 1, "
        "EXISTS (SELECT 1 FROM bodies b WHERE b.message_id = m.id), "
        "EXISTS (SELECT 1 FROM bodies b WHERE b.message_id = m.id AND b.list_unsubscribe <> '') "
        "FROM messages m JOIN folders f ON f.id = m.folder_id "
        "WHERE m.from_email = ? COLLATE NOCASE AND f.role <> 'junk' "
        "UNION ALL "
        "SELECT m.id, m.message_id, m.thread_id, m.subject, m.date, m.seen, m.account_id, m.from_name, 0, 0, 0 "
        "FROM messages m JOIN folders f ON f.id = m.folder_id "
        "WHERE f.role <> 'junk' AND " +
            std::string(kFromUser) +
            " AND EXISTS (SELECT 1 FROM (SELECT value FROM json_each(CASE WHEN json_valid(m.to_json) THEN m.to_json "
            "ELSE '[]' END) UNION ALL SELECT value FROM json_each(CASE WHEN json_valid(m.cc_json) THEN m.cc_json "
            "ELSE '[]' END)) r WHERE json_extract(r.value, '$.email') = ? COLLATE NOCASE) "
            "ORDER BY 5, 1",
        address, address);
    if (!st) return base::Fail(st.error());
    // The same message can be stored in several folders, so copies are joined by Message-ID. Rows
    // without one get a key from their own id, such as "id:42", and stay separate.
    std::map<std::string, size_t> byKey;
    auto s = st->each([&](sql::Stmt& row) {
      std::string mid = row.text(1);
      std::string key = mid.empty() ? "id:" + std::to_string(row.i64(0)) : mid;
      bool body = row.boolean(9), list = row.boolean(10);
      // The index stored is the place the new entry is about to take, so every fresh key must be
      // followed by its push_back.
      auto [it, fresh] = byKey.emplace(key, entries.size());
      if (!fresh) {
        // Another copy only tells whether a body or a list header is stored.
        entries[it->second].body = entries[it->second].body || body;
        entries[it->second].list = entries[it->second].list || list;
        return;
      }
      msg m;
      m.thread = row.i64(2);
      m.subject = row.text(3);
      m.date = timeOf(row.i64(4));
      m.seen = row.boolean(5);
      m.account = row.i64(6);
      m.fromThem = row.boolean(8);
      m.body = body;
      m.list = list;
      // Rows come oldest first, so the contact's latest name that is not empty wins.
      if (m.fromThem && !row.text(7).empty()) p.Name = row.text(7);
      entries.push_back(std::move(m));
    });
    if (!s) return base::Fail(s.error());
  }
  if (entries.empty()) return p;

  p.First = entries.front().date;
  p.Last = entries.back().date;
  // Months are counted in now's own zone (its fixed offset when it has no named zone).
  auto inZone = [&](base::Time t) { return now.Location() ? t.In(now.Location()) : t.InOffset(now.Offset()); };
  base::Time nowz = inZone(now);
  // These 90 days are the three months that PerMonth divides by: 12 messages received since then
  // give 4.0.
  base::Time recentCut = now.AddDate(0, 0, -90);
  // Holds pointers into entries, which must not grow or be reordered from here on. Each thread's
  // list keeps the order by date.
  std::map<int64_t, std::vector<const msg*>> threads;
  int64_t seen = 0, recent = 0, bodies = 0, lists = 0;
  for (const msg& m : entries) {
    threads[m.thread].push_back(&m);
    if (std::find(p.Accounts.begin(), p.Accounts.end(), m.account) == p.Accounts.end()) p.Accounts.push_back(m.account);
    if (m.fromThem) {
      ++p.Received;
      if (m.seen) ++seen;
      if (m.date.After(recentCut)) ++recent;
      if (m.body) ++bodies;
      if (m.list) ++lists;
    } else {
      ++p.Sent;
    }
    if (!m.date.IsZero()) {
      base::Time t = inZone(m.date);
      // Index 11 is now's month and 0 the one eleven months earlier. With now in March 2025, April
      // 2024 gives -12 + 1 + 11 = 0, while March 2024 gives -1 and is left out, as are months
      // still to come.
      int idx = (t.Year() - nowz.Year()) * 12 + (t.Month() - nowz.Month()) + 11;
      if (idx >= 0 && idx < 12) ++p.Monthly[static_cast<size_t>(idx)];
    }
  }
  p.Threads = static_cast<int64_t>(threads.size());
  // Nothing went to them and more than half of their stored bodies carry
  // List-Unsubscribe.
  p.List = p.Sent == 0 && bodies < 2 * lists;
  // Whole-number division rounds down: 2 seen of 3 received give 66.
  p.ReadPercent = p.Received == 0 ? 0 : seen * 100 / p.Received;
  p.PerMonth = static_cast<double>(recent) / 3.0;

  std::vector<base::Duration> theirs, mine;
  const base::Duration maxReply = std::chrono::hours(24 * 30);
  for (auto& [id, list] : threads) {
    for (size_t i = 1; i < list.size(); ++i) {
      const msg& a = *list[i - 1];
      const msg& b = *list[i];
      // Only neighbours from different sides make a reply, so the wait runs from the last message
      // before the answer: two of theirs at 10:00 and 11:00 and one of mine at 12:00 count as one
      // hour.
      if (a.fromThem == b.fromThem) continue;
      base::Duration d = b.date.Sub(a.date);
      // Equal or reversed dates give no usable wait, and an answer after more than 30 days is not
      // counted as a reply.
      if (d <= base::Duration(0) || d > maxReply) continue;
      (b.fromThem ? theirs : mine).push_back(d);
    }
    p.Recent.push_back(threadOf(*list.back()));
  }
  p.TheirReply = median(std::move(theirs));
  p.MyReply = median(std::move(mine));
  // The threads were visited by id, so their latest messages need sorting by date before the list
  // is cut to five.
  std::sort(p.Recent.begin(), p.Recent.end(),
            [](const ContactThread& a, const ContactThread& b) { return a.Date.After(b.Date); });
  if (p.Recent.size() > 5) p.Recent.resize(5);
  // Unlike the recent threads, the history holds every message, newest first.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) p.History.push_back(threadOf(*it));

  {
    auto r = reader();
    if (!r) return base::Fail(r.error());
    // The gallery's listing narrowed to the person and without invitations.
    Cond person{"m.from_email = ? COLLATE NOCASE AND lower(a.filename) NOT LIKE '%.ics' "
                "AND lower(a.content_type) NOT IN ('text/calendar', 'application/ics')",
                {std::string(address)}};
    auto list = attachments(**r, person, 5000);
    if (!list) return base::Fail(list.error());
    p.Attachments = std::move(*list);
  }

  auto links = ContactLinks(address, 200);
  if (!links) return base::Fail(links.error());
  p.Links = std::move(*links);

  size_t at = address.find('@');
  if (at == std::string_view::npos) return p;
  std::string domain = base::ToLower(address.substr(at + 1));
  // A shared mail domain or a mailing list says nothing about colleagues, so the profile ends
  // here, complete but for them.
  if (GenericDomain(domain) || p.List) return p;
  auto r = reader();
  if (!r) return base::Fail(r.error());
  auto st = (*r)->query(
      "SELECT email, name, count, last_seen FROM contacts WHERE email LIKE ? ESCAPE '\\' "
      "AND email <> ? COLLATE NOCASE AND lower(email) NOT IN "
      "(SELECT lower(email) FROM accounts UNION SELECT lower(email) FROM identities) "
      "ORDER BY count DESC, last_seen DESC LIMIT 4",
      "%@" + escapeLike(domain), address);
  if (!st) return base::Fail(st.error());
  auto s = st->each([&](sql::Stmt& row) {
    p.Colleagues.push_back({row.text(0), row.text(1), static_cast<int>(row.i64(2)), timeOf(row.i64(3))});
  });
  if (!s) return base::Fail(s.error());
  return p;
}

}  // namespace ostrel::store
