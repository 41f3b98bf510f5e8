// The message list's page, its count and best-ranked conversations, and the
// expansion of selected conversations and messages into message IDs.
#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <utility>

#include "app/data/mail.h"
#include "base/format.h"
#include "base/group.h"
#include "store/query.h"
#include "store/store.h"

namespace ostrel::data {

std::string PackIDs(const std::vector<int64_t>& ids) {
  std::string out;
  out.reserve(ids.size() * 8);
  for (int64_t id : ids) {
    auto u = static_cast<uint64_t>(id);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
  }
  return out;
}

std::vector<int64_t> UnpackIDs(std::string_view packed) {
  std::vector<int64_t> out;
  out.reserve(packed.size() / 8);
  for (size_t at = 0; at + 8 <= packed.size(); at += 8) {
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(static_cast<unsigned char>(packed[at + i])) << (8 * i);
    out.push_back(static_cast<int64_t>(u));
  }
  return out;
}

namespace {

// Excerpts read beside the first screen's other reads: those of asked, or
// none when the read failed.
struct Excerpts {
  std::vector<int64_t> asked;
  std::optional<std::map<int64_t, model::Match>> found{std::in_place};

  void read(const Mail& mail, const base::Context& ctx, const std::string& query, std::vector<int64_t> ids) {
    auto r = mail.Fragments(ctx, FragmentKey{query, PackIDs(ids)});
    asked = std::move(ids);
    found = r ? std::optional(std::move(*r)) : std::nullopt;
  }
  bool has(int64_t id) const { return std::find(asked.begin(), asked.end(), id) != asked.end(); }
};

// The excerpts of the first kHeadExcerpts rows of a search's first screen
// in the list's order, the best-ranked first, from those the page's and the
// best-ranked's reads brought and one read of any others. None when a read
// fails (the list asks for what is missing).
std::map<int64_t, model::Match> headExcerpts(const Mail& mail, const base::Context& ctx, const std::string& query,
                                             const data::Mailbox& box, const Excerpts& page, const Excerpts& top) {
  if (!page.found || !top.found) return {};
  std::vector<int64_t> shown, missing;
  auto add = [&](const store::ThreadSummary& s) {
    if (shown.size() == kHeadExcerpts) return;
    shown.push_back(s.Latest.ID);
    if (!page.has(s.Latest.ID) && !top.has(s.Latest.ID)) missing.push_back(s.Latest.ID);
  };
  for (int64_t thread : box.Top)
    for (const store::ThreadSummary& s : box.Threads)
      if (s.Latest.ThreadID == thread) {
        add(s);
        break;
      }
  for (size_t i = 0; i < static_cast<size_t>(box.Paged); ++i)
    if (std::find(box.Top.begin(), box.Top.end(), box.Threads[i].Latest.ThreadID) == box.Top.end())
      add(box.Threads[i]);
  auto found = mail.Fragments(ctx, FragmentKey{query, PackIDs(missing)});
  if (!found) return {};
  found->insert(page.found->begin(), page.found->end());
  found->insert(top.found->begin(), top.found->end());
  std::map<int64_t, model::Match> out;
  for (int64_t id : shown) out[id] = (*found)[id];
  return out;
}

// The page, a search's best-ranked conversations and its count. A search's
// first screen (head) goes without the count, unless the page cannot tell
// whether more than TopMin match, and with its rows' excerpts.
base::Result<data::Mailbox> loadMailbox(const Mail& mail, const base::Context& ctx, const MailboxKey& key,
                                        bool head) {
  store::Store& db = *mail.Store;
  const store::View& view = key.View;
  const bool searching = !view.Query.empty();
  std::vector<store::ThreadSummary> page, top;
  std::optional<int64_t> count;
  base::Result<int64_t> quietCount = int64_t{0};
  base::Duration took{0};
  // A first screen's excerpts are read by the page and the best-ranked each
  // as soon as it is in, beside the other.
  const bool textSearch = !store::ParseQuery(view.Query, mail.now()).TextMatch().empty();
  const bool excerpts = head && textSearch;
  Excerpts pageExcerpts, topExcerpts;
  {
    // The group's own context ends at the first failure; the queries get the
    // load's, so that every one runs to its end.
    base::ErrorGroup g(ctx);
    g.Go([&](const base::Context&) -> base::Status {
      auto start = std::chrono::steady_clock::now();
      auto r = db.Threads(ctx, view, key.Limit);
      took = std::chrono::duration_cast<base::Duration>(std::chrono::steady_clock::now() - start);
      if (!r) return base::Fail(r.error());
      page = std::move(*r);
      if (excerpts) {
        std::vector<int64_t> ids;
        for (size_t i = 0; i < page.size() && ids.size() < kHeadExcerpts; ++i) ids.push_back(page[i].Latest.ID);
        pageExcerpts.read(mail, ctx, view.Query, std::move(ids));
      }
      return {};
    });
    if (searching && (!head || key.TopMin >= key.Limit)) {
      g.Go([&](const base::Context&) -> base::Status {
        auto r = db.CountThreads(ctx, view);
        if (!r) return base::Fail(r.error());
        count = *r;
        return {};
      });
    }
    if (searching) {
      g.Go([&](const base::Context&) -> base::Status {
        auto r = db.TopThreads(ctx, view, 3);
        if (!r) return base::Fail(r.error());
        top = std::move(*r);
        if (excerpts) {
          std::vector<int64_t> ids;
          for (const store::ThreadSummary& s : top) ids.push_back(s.Latest.ID);
          topExcerpts.read(mail, ctx, view.Query, std::move(ids));
        }
        return {};
      });
    }
    if (!searching && key.Limit > 0) {
      // Beside the page rather than after it: the count is only used for a
      // full page, but waiting for the page first added its time to the
      // load's. Its error counts only then too.
      g.Go([&](const base::Context&) -> base::Status {
        quietCount = db.CountThreads(ctx, view);
        return {};
      });
    }
    if (auto st = g.Wait(); !st) return base::Fail(st.error());
  }

  data::Mailbox out;
  out.Took = took;
  out.Paged = static_cast<int>(page.size());
  if (searching) {
    out.Total = count ? *count : out.Paged < key.Limit ? out.Paged : kUncounted;
  } else {
    out.Total = out.Paged;
    if (out.Paged == key.Limit) {
      if (!quietCount) return base::Fail(quietCount.error());
      out.Total = *quietCount;
    }
  }
  out.Threads = std::move(page);
  // Uncounted, a full page holds more than TopMin.
  if (key.TopMin < (out.Total == kUncounted ? out.Paged : out.Total)) {
    for (store::ThreadSummary& s : top) {
      out.Top.push_back(s.Latest.ThreadID);
      bool listed = false;
      for (size_t i = 0; i < static_cast<size_t>(out.Paged) && !listed; ++i) {
        listed = out.Threads[i].Latest.ThreadID == s.Latest.ThreadID;
      }
      if (!listed) out.Threads.push_back(std::move(s));
    }
  }
  base::Time now = mail.now();
  for (const store::ThreadSummary& s : out.Threads) {
    out.Rows[s.Latest.ThreadID] = listThread(key.ShowRecipients, now, s);
  }
  out.TextSearch = textSearch;
  if (excerpts) out.Matches = headExcerpts(mail, ctx, view.Query, out, pageExcerpts, topExcerpts);
  return out;
}

}  // namespace

base::Result<data::Mailbox> Mail::Mailbox(const base::Context& ctx, const MailboxKey& key) const {
  return loadMailbox(*this, ctx, key, false);
}

base::Result<data::Mailbox> Mail::MailboxHead(const base::Context& ctx, const MailboxKey& key) const {
  return loadMailbox(*this, ctx, key, true);
}

base::Result<data::Mailbox> Mail::MailboxCount(const base::Context& ctx, const MailboxKey& key,
                                               const data::Mailbox& head) const {
  if (head.Total != kUncounted) {
    data::Mailbox out;
    out.Total = head.Total;
    return out;
  }
  auto n = Store->CountThreads(ctx, key.View);
  if (!n) return base::Fail(n.error());
  data::Mailbox out;
  out.Total = *n;
  return out;
}

MailboxKey HeadKey(const MailboxKey& key) {
  if (key.Limit <= kHeadRows) return key;
  MailboxKey head = key;
  head.Limit = kHeadRows;
  return head;
}

bool IsHeadOf(const MailboxKey& shown, const MailboxKey& want) { return shown == HeadKey(want) && !(shown == want); }

MailboxKey CountKey(const MailboxKey& key) {
  if (key.View.Query.empty()) return key;
  MailboxKey count = HeadKey(key);
  count.Count = true;
  return count;
}

bool OfPage(const MailboxKey& k, const MailboxKey& page) {
  return k == page || k == HeadKey(page) || k == CountKey(page);
}

base::Result<data::Mailbox> Mail::MailboxAfter(
    const base::Context& ctx, const MailboxKey& key, const data::Mailbox& head,
    const std::function<base::Result<int64_t>(const base::Context&)>& count) const {
  // A head that was not full holds every matching conversation.
  if (head.Paged < HeadKey(key).Limit) return head;
  std::vector<store::ThreadSummary> page;
  int64_t total = head.Total;
  {
    base::ErrorGroup g(ctx);
    g.Go([&](const base::Context&) -> base::Status {
      auto r = Store->Threads(ctx, key.View, key.Limit);
      if (!r) return base::Fail(r.error());
      page = std::move(*r);
      return {};
    });
    if (total == kUncounted) {
      g.Go([&](const base::Context&) -> base::Status {
        auto r = count(ctx);
        if (!r) return base::Fail(r.error());
        total = *r;
        return {};
      });
    }
    if (auto st = g.Wait(); !st) return base::Fail(st.error());
  }
  data::Mailbox out;
  out.Took = head.Took;
  out.Total = total;
  out.TextSearch = head.TextSearch;
  out.Matches = head.Matches;
  out.Paged = static_cast<int>(page.size());
  out.Threads = std::move(page);
  out.Top = head.Top;
  // The best-ranked conversations missing from the page come from the head,
  // which holds each of them.
  for (int64_t id : out.Top) {
    bool listed = false;
    for (size_t i = 0; i < static_cast<size_t>(out.Paged) && !listed; ++i)
      listed = out.Threads[i].Latest.ThreadID == id;
    if (listed) continue;
    for (const store::ThreadSummary& s : head.Threads)
      if (s.Latest.ThreadID == id) {
        out.Threads.push_back(s);
        break;
      }
  }
  base::Time now = this->now();
  for (const store::ThreadSummary& s : out.Threads) {
    out.Rows[s.Latest.ThreadID] = listThread(key.ShowRecipients, now, s);
  }
  return out;
}

std::pair<std::vector<int64_t>, std::optional<base::Error>> gatherThreadIDs(
    const std::vector<int64_t>& threads, const std::function<base::Result<std::vector<int64_t>>(int64_t)>& read) {
  std::vector<int64_t> ids;
  std::vector<base::Error> errs;
  for (int64_t thread : threads) {
    auto r = read(thread);
    if (!r) {
      errs.push_back(base::Errorf("thread %d: %w", thread, r.error()));
      continue;
    }
    ids.insert(ids.end(), r->begin(), r->end());
  }
  return {std::move(ids), JoinErrors(std::move(errs))};
}

std::pair<std::vector<int64_t>, std::optional<base::Error>> Mail::MessageIDs(const std::vector<int64_t>& threads,
                                                                               const store::View& view) const {
  return gatherThreadIDs(threads, [&](int64_t thread) { return Store->ThreadMessageIDs(thread, view); });
}

base::Result<data::MessageCopies> Mail::MessageCopies(const std::vector<int64_t>& ids, const store::View& view) const {
  auto read = Store->Messages(ids);
  if (!read) return base::Fail(read.error());
  data::MessageCopies out;
  for (const store::Message& m : *read) {
    if (m.MessageID.empty()) {
      out.IDs.push_back(m.ID);
      continue;
    }
    auto inView = Store->ThreadMessageIDs(m.ThreadID, view);
    if (!inView) return base::Fail(inView.error());
    auto rows = Store->Messages(*inView);
    if (!rows) return base::Fail(rows.error());
    bool self = false;
    for (const store::Message& c : *rows) {
      if (c.MessageID != m.MessageID) continue;
      out.IDs.push_back(c.ID);
      self = self || c.ID == m.ID;
    }
    if (!self) out.IDs.push_back(m.ID);
  }
  out.Messages = std::move(*read);
  return out;
}

}  // namespace ostrel::data
