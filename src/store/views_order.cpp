// Every message row in date order, held in memory for the searches that
// start from the store's newest rows: reading them from the date index cost
// 6-9 ms for the 22,000-32,000 rows a phrase's newest matches lie among on
// a first-synced store of 100,000. Built on a reader of its own after the
// store opens, and brought up to date from message_changes inside each
// search's read transaction, so that it describes the rows the search
// reads. A row keeps the date it was stored with, and the list names every
// row whose read flag or copy mark changed: new, changed and gone rows are
// all it can miss.
#include <algorithm>
#include <tuple>

#include "base/log.h"
#include "store/internal.h"
#include "store/store.h"

namespace ostrel::store {

namespace {

// The order of the date index: newest first, equal dates by id.
bool before(int64_t da, int64_t ia, int64_t db, int64_t ib) { return da != db ? da > db : ia < ib; }

constexpr int64_t kLargestID = 0x7fffffff;

// More changes than this since the last search are read by the thread:
// a first sync's rows would otherwise be read by one search.
constexpr int64_t kMostChanges = 4096;

const std::string_view kOrderBoundsSQL =
    "SELECT (SELECT coalesce(min(seq), 0) FROM message_changes), (SELECT coalesce(max(seq), 0) FROM "
    "message_changes), (SELECT coalesce(max(id), 0) FROM messages)";
const std::string_view kOrderRowsSQL = "SELECT id, date FROM messages INDEXED BY messages_date ORDER BY date DESC";
// The marked rows from their partial indexes: reading the flags beside
// the dates would look every row up in the table.
const std::string_view kOrderUnreadSQL = "SELECT id FROM messages INDEXED BY messages_unseen WHERE seen = 0";
const std::string_view kOrderCopiedSQL = "SELECT id FROM messages INDEXED BY messages_copied WHERE copied = 1";
// The rows changed since a change and those above an id (a row may be
// both), with their dates and marks (none once gone), at most a number.
const std::string_view kOrderChangesSQL =
    "SELECT c.id, m.date, m.seen = 0, m.copied = 1 FROM message_changes c LEFT JOIN messages m ON m.id = c.id "
    "WHERE c.seq > ?1 UNION ALL SELECT id, date, seen = 0, copied = 1 FROM messages WHERE id > ?2 LIMIT ?3";

uint8_t marksOf(bool unread, bool copied) {
  return static_cast<uint8_t>((unread ? DateOrder::kUnread : 0) | (copied ? DateOrder::kCopied : 0));
}

// The ids a statement gives, ascending.
base::Result<std::vector<uint32_t>> sortedIDs(sql::Conn& c, std::string_view sql) {
  std::vector<uint32_t> out;
  auto st = c.query(sql);
  if (!st) return base::Fail(st.error());
  if (auto s = st->each([&](sql::Stmt& row) { out.push_back(static_cast<uint32_t>(row.i64(0))); }); !s)
    return base::Fail(s.error());
  std::sort(out.begin(), out.end());
  return out;
}

struct Bounds {
  int64_t first = 0, last = 0, largest = 0;
};

base::Result<Bounds> bounds(sql::Conn& c) {
  auto st = c.query(kOrderBoundsSQL);
  if (!st) return base::Fail(st.error());
  auto row = st->step();
  if (!row) return base::Fail(row.error());
  return Bounds{st->i64(0), st->i64(1), st->i64(2)};
}

// Every row read anew; null when an id does not fit.
base::Result<std::shared_ptr<DateOrder>> readOrder(sql::Conn& c) {
  auto out = std::make_shared<DateOrder>();
  base::Status s = readTx(c, [&]() -> base::Status {
    auto b = bounds(c);
    if (!b) return base::Fail(b.error());
    out->seq = b->last;
    out->largest = b->largest;
    if (b->largest > kLargestID) {
      out.reset();
      return {};
    }
    auto st = c.query(kOrderRowsSQL);
    if (!st) return base::Fail(st.error());
    auto read = st->each([&](sql::Stmt& row) {
      out->ids.push_back(static_cast<uint32_t>(row.i64(0)));
      out->dates.push_back(row.i64(1));
    });
    if (!read) return read;
    auto unread = sortedIDs(c, kOrderUnreadSQL);
    if (!unread) return base::Fail(unread.error());
    auto copied = sortedIDs(c, kOrderCopiedSQL);
    if (!copied) return base::Fail(copied.error());
    out->marks.reserve(out->ids.size());
    for (uint32_t id : out->ids) {
      out->marks.push_back(marksOf(std::binary_search(unread->begin(), unread->end(), id),
                                   std::binary_search(copied->begin(), copied->end(), id)));
    }
    return {};
  });
  if (!s) return base::Fail(s.error());
  if (out) {
    out->ids.shrink_to_fit();
    out->dates.shrink_to_fit();
    out->marks.shrink_to_fit();
  }
  return out;
}

}  // namespace

base::Status readTx(sql::Conn& c, const std::function<base::Status()>& fn) {
  if (auto s = c.script("BEGIN"); !s) return s;
  base::Status out = fn();
  base::Status end = out ? c.script("COMMIT") : base::Status{};
  // The connection goes back to the pool never inside this transaction,
  // though the caller's context has ended (its statements refuse to run
  // then, and an end during the rollback interrupts that once).
  for (int i = 0; i < 3 && !sqlite3_get_autocommit(c.handle()); ++i) {
    sqlite3_exec(c.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  if (!out) return out;
  return end;
}

std::unique_ptr<DateOrderKeeper> DateOrderKeeper::Start(sql::Pool* readers) {
  std::unique_ptr<DateOrderKeeper> k(new DateOrderKeeper(readers));
  auto [ctx, stop] = base::WithCancel(base::Context::Background());
  k->ctx_ = ctx;
  k->stop_ = stop;
  k->building_ = true;
  k->wanted_.Notify();
  k->thread_ = std::jthread([p = k.get()] { p->run(); });
  return k;
}

void DateOrderKeeper::Stop() {
  if (stop_) stop_();
  if (thread_.joinable()) thread_.join();
}

void DateOrderKeeper::run() {
  while (wanted_.Wait(ctx_)) {
    auto lease = readers_->get();
    if (!lease) return;  // closed
    if (auto w = lease->watch(ctx_); !w) return;
    auto got = readOrder(**lease);
    std::lock_guard lock(mu_);
    building_ = false;
    if (!got) {
      if (!ctx_.Ended()) base::Logf("store: the rows' date order stays unread: %v", got.error());
      continue;
    }
    if (!*got) unfit_ = true;
    order_ = std::move(*got);
    built_.notify_all();
  }
}

void DateOrderKeeper::rebuild() {
  order_.reset();
  if (building_ || unfit_) return;
  building_ = true;
  wanted_.Notify();
}

base::Result<std::shared_ptr<const DateOrder>> DateOrderKeeper::Current(sql::Conn& c) {
  std::lock_guard lock(mu_);
  if (!use_) return std::shared_ptr<const DateOrder>();
  if (!order_) {
    rebuild();
    return std::shared_ptr<const DateOrder>();
  }
  auto b = bounds(c);
  if (!b) return base::Fail(b.error());
  DateOrder& o = *order_;
  // Changes already dropped from the list, or a list begun anew.
  if (b->last < o.seq || (b->last > o.seq && b->first > o.seq + 1) || b->largest > kLargestID) {
    rebuild();
    return std::shared_ptr<const DateOrder>();
  }
  if (b->last == o.seq && b->largest == o.largest) return std::shared_ptr<const DateOrder>(order_);
  std::vector<std::tuple<int64_t, int64_t, uint8_t>> fresh;  // date, id, marks
  std::vector<int64_t> changed;
  {
    auto st = c.query(kOrderChangesSQL, o.seq, o.largest, kMostChanges + 1);
    if (!st) return base::Fail(st.error());
    auto s = st->each([&](sql::Stmt& row) {
      changed.push_back(row.i64(0));
      if (!row.isNull(1)) fresh.emplace_back(row.i64(1), row.i64(0), marksOf(row.boolean(2), row.boolean(3)));
    });
    if (!s) return base::Fail(s.error());
  }
  if (static_cast<int64_t>(changed.size()) > kMostChanges) {
    rebuild();
    return std::shared_ptr<const DateOrder>();
  }
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  std::sort(fresh.begin(), fresh.end(), [](const auto& x, const auto& y) {
    return before(std::get<0>(x), std::get<1>(x), std::get<0>(y), std::get<1>(y));
  });
  fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
  // A search may still hold the order it read: the new one is merged apart.
  auto next = std::make_shared<DateOrder>();
  next->seq = b->last;
  next->largest = b->largest;
  next->ids.reserve(o.ids.size() + fresh.size());
  next->dates.reserve(o.ids.size() + fresh.size());
  next->marks.reserve(o.ids.size() + fresh.size());
  size_t j = 0;
  auto put = [&](int64_t date, int64_t id, uint8_t marks) {
    next->ids.push_back(static_cast<uint32_t>(id));
    next->dates.push_back(date);
    next->marks.push_back(marks);
  };
  auto putFresh = [&] {
    auto [date, id, marks] = fresh[j++];
    put(date, id, marks);
  };
  for (size_t i = 0; i < o.ids.size(); ++i) {
    int64_t id = o.ids[i], date = o.dates[i];
    if (std::binary_search(changed.begin(), changed.end(), id)) continue;
    while (j < fresh.size() && before(std::get<0>(fresh[j]), std::get<1>(fresh[j]), date, id)) putFresh();
    put(date, id, o.marks[i]);
  }
  while (j < fresh.size()) putFresh();
  order_ = std::move(next);
  return std::shared_ptr<const DateOrder>(order_);
}

void DateOrderKeeper::Use(bool on) {
  std::lock_guard lock(mu_);
  use_ = on;
}

DateOrder unreadPart(const DateOrder& order, size_t k) {
  DateOrder out;
  out.seq = order.seq;
  out.largest = order.largest;
  constexpr uint8_t kUnreadCopy = DateOrder::kUnread | DateOrder::kCopied;
  size_t n = order.ids.size();
  // Copies share their date: rows of one date at a time.
  for (size_t i = 0; i < n && out.ids.size() < k;) {
    size_t end = i;
    bool unreadCopy = false;
    for (; end < n && order.dates[end] == order.dates[i]; ++end) {
      unreadCopy = unreadCopy || (order.marks[end] & kUnreadCopy) == kUnreadCopy;
    }
    for (; i < end && out.ids.size() < k; ++i) {
      uint8_t m = order.marks[i];
      if (!(m & DateOrder::kUnread) && !(unreadCopy && (m & DateOrder::kCopied))) continue;
      out.ids.push_back(order.ids[i]);
      out.dates.push_back(order.dates[i]);
      out.marks.push_back(m);
    }
    i = end;
  }
  return out;
}

DateOrderKeeper* dateOrderKeeper(const Store& s) { return s.orders_.get(); }

base::Status Store::withDateOrder(sql::Conn& c, const std::function<base::Status(const DateOrder*)>& fn) const {
  if (!orders_) return fn(nullptr);
  return readTx(c, [&]() -> base::Status {
    auto order = orders_->Current(c);
    if (!order) return base::Fail(order.error());
    return fn(order->get());
  });
}

bool DateOrderKeeper::WaitBuilt(std::chrono::milliseconds most) {
  std::unique_lock lock(mu_);
  if (!order_) rebuild();
  return built_.wait_for(lock, most, [&] { return order_ != nullptr || unfit_; }) && order_ != nullptr;
}

}  // namespace ostrel::store
