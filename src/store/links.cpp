// The links a correspondent shared, read from their newest stored bodies and
// cached while those bodies stay the same.
#include <unordered_map>

#include "base/strings.h"
#include "base/url.h"
#include "mime/html_from_text.h"
#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

namespace {

// Meeting, calendar, sign-in, help and web mail pages that invitations and
// signatures carry; they say nothing about what the person shared.
constexpr std::string_view kBoilerplateHosts[] = {
    "meet.google.com",    "calendar.google.com",  "accounts.google.com",       "support.google.com",
    "mail.google.com",    "zoom.us",              "teams.microsoft.com",       "outlook.live.com",
    "outlook.office.com", "login.microsoftonline.com",
};

std::string_view withoutWWW(std::string_view host) {
  if (host.substr(0, 4) == "www.") host.remove_prefix(4);
  return host;
}

// How many of the person's newest bodies are read for links.
constexpr int kLinkMessages = 400;
// The cache is dropped whole when it would grow past this.
constexpr size_t kLinkCacheEntries = 64;

// The person's newest messages that hold a body themselves; the planner is
// told to walk the sender index and look each body up by row.
const std::string kLinkFrom =
    " FROM messages m INDEXED BY messages_sender_date CROSS JOIN bodies b ON b.message_id = m.id "
    "WHERE m.from_email = ? COLLATE NOCASE ORDER BY m.date DESC, m.id DESC";
const std::string kLinkRows = kLinkFrom + " LIMIT " + std::to_string(kLinkMessages);
// Bodies are read this many at a time, the connection given back before
// they are parsed: a hostile body may take long, and lists, searches and the
// reader need the readers meanwhile.
constexpr int kLinkBatch = 25;

struct linkRow {
  int64_t id = 0, thread = 0, date = 0;
  std::string subject, html, text;
};

// Whether the host is one of the boilerplate hosts or below one.
bool boilerplate(std::string_view host) {
  std::string h = base::ToLowerASCII(host);
  std::string_view v = withoutWWW(h);
  for (std::string_view b : kBoilerplateHosts) {
    if (v == b) return true;
    if (v.size() > b.size() && v.substr(v.size() - b.size()) == b && v[v.size() - b.size() - 1] == '.') return true;
  }
  return false;
}

}  // namespace

base::Result<std::vector<store::SharedLink>> Store::ContactLinks(std::string_view address, int limit) {
  std::string flight = base::ToLower(address) + '\n' + std::to_string(limit);
  return linkFlight_.Do(flight, [&] { return contactLinks(address, limit); }).result;
}

base::Result<std::vector<store::SharedLink>> Store::contactLinks(std::string_view address, int limit) {
  std::string key = base::ToLower(address);
  std::string fingerprint;
  {
    auto r = reader();
    if (!r) return base::Fail(r.error());
    auto st = (*r)->query("SELECT m.id, m.thread_id, m.date, octet_length(b.html), octet_length(b.text)" + kLinkRows,
                          address);
    if (!st) return base::Fail(st.error());
    auto s = st->each([&](sql::Stmt& row) {
      if (!fingerprint.empty()) fingerprint += ',';
      fingerprint += std::to_string(row.i64(0)) + ':' + std::to_string(row.i64(1)) + ':' +
                     std::to_string(row.i64(2)) + ':' + std::to_string(row.i64(3)) + ':' +
                     std::to_string(row.i64(4));
    });
    if (!s) return base::Fail(s.error());
  }
  if (limit > 0) {
    std::lock_guard<std::mutex> lock(linkMu_);
    auto it = links_.find(key);
    if (it != links_.end() && it->second.fingerprint == fingerprint && it->second.limit >= limit) {
      const auto& cached = it->second.links;
      size_t n = std::min(cached.size(), static_cast<size_t>(limit));
      return std::vector<store::SharedLink>(cached.begin(), cached.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }

  std::vector<store::SharedLink> found;
  std::unordered_map<std::string, size_t> index;  // URL -> position in found
  std::vector<int> occurrences;
  int read = 0;
  for (int offset = 0; offset < kLinkMessages; offset += kLinkBatch) {
    std::vector<linkRow> rows;
    {
      auto r = reader();
      if (!r) return base::Fail(r.error());
      auto st = (*r)->query("SELECT m.id, m.thread_id, m.subject, m.date, b.html, b.text" + kLinkFrom + " LIMIT ? OFFSET ?",
                            address, std::min(kLinkBatch, kLinkMessages - offset), offset);
      if (!st) return base::Fail(st.error());
      auto s = st->each([&](sql::Stmt& row) {
        rows.push_back({row.i64(0), row.i64(1), row.i64(3), row.text(2), row.text(4), row.text(5)});
      });
      if (!s) return base::Fail(s.error());
    }
    for (const linkRow& row : rows) {
      ++read;
      for (mime::Link& l : mime::Links(row.html, row.text)) {
        auto u = base::ParseURL(l.URL);
        if (!u || boilerplate(u->Hostname())) continue;
        auto [it, fresh] = index.emplace(l.URL, found.size());
        if (fresh) {
          store::SharedLink sl;
          sl.URL = l.URL;
          sl.Text = std::move(l.Text);
          sl.Host = std::string(withoutWWW(u->Hostname()));
          sl.Date = timeOf(row.date);
          sl.MessageID = row.id;
          sl.ThreadID = row.thread;
          sl.Subject = row.subject;
          found.push_back(std::move(sl));
          occurrences.push_back(1);
        } else {
          ++occurrences[it->second];
          if (found[it->second].Text.empty()) found[it->second].Text = std::move(l.Text);
        }
      }
    }
    if (rows.size() < static_cast<size_t>(kLinkBatch)) break;
  }

  // A link in at least 3 messages and in at least a fifth of them is the
  // person's own signature or footer.
  std::vector<store::SharedLink> kept;
  for (size_t i = 0; i < found.size(); ++i) {
    if (occurrences[i] >= 3 && occurrences[i] * 5 >= read) continue;
    kept.push_back(std::move(found[i]));
    if (limit > 0 && kept.size() >= static_cast<size_t>(limit)) break;
  }
  if (limit > 0) {
    std::lock_guard<std::mutex> lock(linkMu_);
    if (links_.size() >= kLinkCacheEntries) links_.clear();
    links_[key] = contactLinkEntry{fingerprint, limit, kept};
  }
  return kept;
}

}  // namespace ostrel::store
