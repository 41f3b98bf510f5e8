// Every message row in date order, held in memory for the searches that
// start from the store's newest rows: reading them from the date index cost
// 6-9 ms for the 22,000-32,000 rows a phrase's newest matches lie among on
// a first-synced store of 100,000. Built on a reader of its own after the
// store opens, and brought up to date from message_changes inside each
// search's read transaction, so that it describes the rows the search
// reads. A row keeps the date it was stored with: new, changed and gone
// rows are all it can miss.
#include <algorithm>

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
// The rows changed since a change and those above an id (a row may be
// both), with their dates (none once gone), at most a number.
const std::string_view kOrderChangesSQL =
    "SELECT c.id, m.date FROM message_changes c LEFT JOIN messages m ON m.id = c.id WHERE c.seq > ?1 "
    "UNION ALL SELECT id, date FROM messages WHERE id > ?2 LIMIT ?3";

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
    return st->each([&](sql::Stmt& row) {
      out->ids.push_back(static_cast<uint32_t>(row.i64(0)));
      out->dates.push_back(row.i64(1));
    });
  });
  if (!s) return base::Fail(s.error());
  if (out) {
    out->ids.shrink_to_fit();
    out->dates.shrink_to_fit();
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
  std::vector<std::pair<int64_t, int64_t>> fresh;  // date, id
  std::vector<int64_t> changed;
  {
    auto st = c.query(kOrderChangesSQL, o.seq, o.largest, kMostChanges + 1);
    if (!st) return base::Fail(st.error());
    auto s = st->each([&](sql::Stmt& row) {
      changed.push_back(row.i64(0));
      if (!row.isNull(1)) fresh.emplace_back(row.i64(1), row.i64(0));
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
    return before(x.first, x.second, y.first, y.second);
  });
  fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
  // A search may still hold the order it read: the new one is merged apart.
  auto next = std::make_shared<DateOrder>();
  next->seq = b->last;
  next->largest = b->largest;
  next->ids.reserve(o.ids.size() + fresh.size());
  next->dates.reserve(o.ids.size() + fresh.size());
  size_t j = 0;
  auto put = [&](int64_t date, int64_t id) {
    next->ids.push_back(static_cast<uint32_t>(id));
    next->dates.push_back(date);
  };
  for (size_t i = 0; i < o.ids.size(); ++i) {
    int64_t id = o.ids[i], date = o.dates[i];
    if (std::binary_search(changed.begin(), changed.end(), id)) continue;
    for (; j < fresh.size() && before(fresh[j].first, fresh[j].second, date, id); ++j) put(fresh[j].first, fresh[j].second);
    put(date, id);
  }
  for (; j < fresh.size(); ++j) put(fresh[j].first, fresh[j].second);
  order_ = std::move(next);
  return std::shared_ptr<const DateOrder>(order_);
}

void DateOrderKeeper::Use(bool on) {
  std::lock_guard lock(mu_);
  use_ = on;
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
