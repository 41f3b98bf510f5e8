#include "store/sqlite.h"

#include <algorithm>

#include "base/format.h"

namespace ostrel::store {
const base::Error ErrClosed("sqlite: connection pool closed");
}  // namespace ostrel::store

namespace ostrel::store::sql {

namespace {

// octet_length arrived in SQLite 3.43; the queries and indexes use it, so
// older libraries get ours. Like the built-in one it counts the bytes of a
// text or blob, and of the text form of a number.
void octetLength(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_int64(ctx, sqlite3_value_bytes(argv[0]));
}

// bm25 of an expression of one phrase (same column weights, same k1 and b)
// without the phrase's inverse document frequency, a positive factor
// common to every row there: the same order, without first evaluating the
// phrase over the whole index, which bm25 does to count its rows.
void phraseRank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int n, sqlite3_value** weights) {
  constexpr double k1 = 1.2, b = 0.75;
  auto* avgdl = static_cast<double*>(api->xGetAuxdata(fts, 0));
  if (!avgdl) {
    sqlite3_int64 rows = 0, tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc != SQLITE_OK) {
      sqlite3_result_error_code(ctx, rc);
      return;
    }
    avgdl = static_cast<double*>(sqlite3_malloc(sizeof(double)));
    if (!avgdl) {
      sqlite3_result_error_nomem(ctx);
      return;
    }
    *avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
    rc = api->xSetAuxdata(fts, avgdl, sqlite3_free);
    if (rc != SQLITE_OK) {
      sqlite3_result_error_code(ctx, rc);
      return;
    }
  }
  int count = 0;
  int rc = api->xInstCount(fts, &count);
  double freq = 0;
  for (int i = 0; rc == SQLITE_OK && i < count; ++i) {
    int phrase = 0, col = 0, offset = 0;
    rc = api->xInst(fts, i, &phrase, &col, &offset);
    if (rc == SQLITE_OK && phrase == 0) freq += col < n ? sqlite3_value_double(weights[col]) : 1.0;
  }
  int size = 0;
  if (rc == SQLITE_OK) rc = api->xColumnSize(fts, -1, &size);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  double num = freq * (k1 + 1.0);
  double den = freq + k1 * (1 - b + b * static_cast<double>(size) / *avgdl);
  sqlite3_result_double(ctx, -1.0 * num / den);
}

int addRowid(const Fts5ExtensionApi* api, Fts5Context* fts, void* out) {
  static_cast<std::vector<int64_t>*>(out)->push_back(api->xRowid(fts));
  return SQLITE_OK;
}

// phrase_rows(table, list): every row of an expression of one phrase,
// ascending, appended to the list bound as a pointer. The phrase is run
// once more inside the index, which costs about half of handing each row
// to the statement.
void phraseRows(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int n, sqlite3_value** args) {
  auto* out = n == 1 ? static_cast<std::vector<int64_t>*>(sqlite3_value_pointer(args[0], kRowidList)) : nullptr;
  if (!out || api->xPhraseCount(fts) != 1) {
    sqlite3_result_error(ctx, "phrase_rows: a list and an expression of one phrase", -1);
    return;
  }
  int rc = api->xQueryPhrase(fts, 0, out, addRowid);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(out->size()));
}

// Adds phrase_rank and phrase_rows to the connection's FTS5.
int addPhraseRank(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  rc = sqlite3_finalize(st);
  if (rc != SQLITE_OK) return rc;
  if (!api) return SQLITE_ERROR;
  rc = api->xCreateFunction(api, "phrase_rank", nullptr, phraseRank, nullptr);
  if (rc != SQLITE_OK) return rc;
  return api->xCreateFunction(api, "phrase_rows", nullptr, phraseRows, nullptr);
}

base::Error errorFrom(sqlite3* db, int rc) {
  int ext = db ? sqlite3_extended_errcode(db) : rc;
  std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if ((ext & 0xff) != (rc & 0xff)) ext = rc;  // the handle's code is from another call
  return base::Error(base::Sprintf("sqlite: %s (%d)", text, ext)).WithDetail(Code{rc & 0xff, ext});
}

}  // namespace

// ---- Stmt

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    release();
    conn_ = std::exchange(o.conn_, nullptr);
    st_ = std::exchange(o.st_, nullptr);
    inUse_ = std::exchange(o.inUse_, nullptr);
  }
  return *this;
}

void Stmt::release() {
  if (!st_) return;
  if (inUse_) {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    *inUse_ = false;
  } else {
    sqlite3_finalize(st_);
  }
  st_ = nullptr;
  inUse_ = nullptr;
}

base::Result<bool> Stmt::step() {
  // An end that came while no statement ran interrupted nothing.
  if (conn_->ctx_) {
    if (auto e = conn_->ctx_->Err()) return base::Fail(*e);
  }
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  base::Error err = conn_->error(rc);
  sqlite3_reset(st_);
  return base::Fail(err);
}

base::Status Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r) return base::Fail(r.error());
    if (!*r) return {};
  }
}

std::string_view Stmt::textView(int col) const {
  const unsigned char* p = sqlite3_column_text(st_, col);
  if (!p) return {};
  return {reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, col))};
}

// ---- Conn

base::Result<std::unique_ptr<Conn>> Conn::open(const std::string& uri, int flags,
                                               const std::vector<std::string>& pragmas) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(uri.c_str(), &db, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    base::Error err = errorFrom(db, rc);
    sqlite3_close_v2(db);
    return base::Fail(err);
  }
  sqlite3_extended_result_codes(db, 1);
  std::unique_ptr<Conn> c(new Conn(db));
  if (sqlite3_libversion_number() < 3043000) {
    rc = sqlite3_create_function_v2(db, "octet_length", 1,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                    octetLength, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return base::Fail(c->error(rc));
  }
  rc = addPhraseRank(db);
  if (rc != SQLITE_OK) return base::Fail(c->error(rc));
  for (const std::string& p : pragmas) {
    if (auto s = c->script(p); !s) return base::Fail(s.error());
  }
  return c;
}

Conn::~Conn() {
  if (db_) (void)close();
}

base::Status Conn::close() {
  for (auto& [sql, entry] : cache_) sqlite3_finalize(entry.st);
  cache_.clear();
  if (!db_) return {};
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) {
    base::Error err = error(rc);
    sqlite3_close_v2(db_);  // finished once the last statement goes
    db_ = nullptr;
    return base::Fail(err);
  }
  db_ = nullptr;
  return {};
}

base::Error Conn::error(int rc) const {
  if ((rc & 0xff) == SQLITE_INTERRUPT && ctx_) {
    if (auto e = ctx_->Err()) return *e;
  }
  return errorFrom(db_, rc);
}

base::Result<Stmt> Conn::prepare(std::string_view sql) {
  auto it = cache_.find(sql);
  // A statement still handed out (a nested use of the same text) is not
  // shared; the nested caller gets one of its own.
  if (it != cache_.end() && !it->second.inUse) {
    it->second.inUse = true;
    return Stmt(this, it->second.st, &it->second.inUse);
  }
  sqlite3_stmt* st = nullptr;
  bool keep = it == cache_.end();
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), keep ? SQLITE_PREPARE_PERSISTENT : 0,
                              &st, nullptr);
  if (rc != SQLITE_OK) return base::Fail(error(rc));
  if (!st) return base::Fail(base::Error("sqlite: empty statement"));
  if (!keep) return Stmt(this, st, nullptr);
  auto [at, _] = cache_.emplace(std::string(sql), Cached{st, true});
  return Stmt(this, st, &at->second.inUse);
}

base::Status Conn::script(std::string_view sql) {
  const char* p = sql.data();
  const char* end = sql.data() + sql.size();
  while (p < end) {
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &st, &tail);
    if (rc != SQLITE_OK) return base::Fail(error(rc));
    p = tail;
    if (!st) continue;  // white space or a comment
    Stmt s(this, st, nullptr);
    if (auto r = s.run(); !r) return r;
  }
  return {};
}

base::CancelRegistration Conn::watch(const base::Context& ctx) {
  ctx_ = ctx;
  sqlite3* db = db_;
  return ctx.OnCancel([db] { sqlite3_interrupt(db); });
}

// ---- Pool

Pool::Pool(std::string uri, int flags, std::vector<std::string> pragmas, size_t max)
    : uri_(std::move(uri)), flags_(flags), pragmas_(std::move(pragmas)), max_(max) {}

Pool::~Pool() { (void)close(); }

Lease& Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    giveBack();
    pool_ = std::exchange(o.pool_, nullptr);
    conn_ = std::exchange(o.conn_, nullptr);
    reg_ = std::move(o.reg_);
  }
  return *this;
}

void Lease::giveBack() {
  if (!conn_) return;
  // The interrupt must be gone before another caller can get this connection.
  reg_.Reset();
  conn_->unwatch();
  pool_->put(conn_);
  conn_ = nullptr;
  pool_ = nullptr;
}

base::Status Lease::watch(const base::Context& ctx) {
  if (auto e = ctx.Err()) return base::Fail(*e);
  reg_ = conn_->watch(ctx);
  // Canceled between the check and the registration: the interrupt already
  // fired with nothing running, so refuse here.
  if (auto e = ctx.Err()) return base::Fail(*e);
  return {};
}

base::Result<Lease> Pool::get() { return take(true); }

Lease Pool::tryGet() {
  auto l = take(false);
  if (!l) return Lease();
  return std::move(*l);
}

base::Result<Lease> Pool::take(bool wait) {
  std::unique_lock lk(mu_);
  for (;;) {
    if (closed_) return base::Fail(ErrClosed);
    if (!idle_.empty()) {
      Conn* c = idle_.back();
      idle_.pop_back();
      ++leased_;
      return Lease(this, c);
    }
    if (all_.size() + opening_ < max_) break;
    if (!wait) return Lease();
    cv_.wait(lk);
  }
  ++opening_;
  lk.unlock();
  auto c = Conn::open(uri_, flags_, pragmas_);
  lk.lock();
  --opening_;
  if (!c || closed_) {
    cv_.notify_all();  // a waiter may open in our place, or close may go on
    if (!c) return base::Fail(c.error());
    return base::Fail(ErrClosed);
  }
  Conn* raw = c->get();
  all_.push_back(std::move(*c));
  ++leased_;
  return Lease(this, raw);
}

base::Status Pool::warm() {
  auto l = get();
  if (!l) return base::Fail(l.error());
  return {};
}

void Pool::releaseMemory() {
  // Held lock: no idle connection can be taken meanwhile.
  std::lock_guard lk(mu_);
  for (Conn* c : idle_) (void)sqlite3_db_release_memory(c->handle());
  // A leased one is often the reload that the change being released after
  // started; left alone, it kept what it read until the next release.
  for (const auto& c : all_) {
    Conn* p = c.get();
    if (std::find(idle_.begin(), idle_.end(), p) == idle_.end() &&
        std::find(releaseOnReturn_.begin(), releaseOnReturn_.end(), p) == releaseOnReturn_.end()) {
      releaseOnReturn_.push_back(p);
    }
  }
}

void Pool::put(Conn* c) {
  bool release = false;
  {
    std::lock_guard lk(mu_);
    auto it = std::find(releaseOnReturn_.begin(), releaseOnReturn_.end(), c);
    if (it != releaseOnReturn_.end()) {
      releaseOnReturn_.erase(it);
      release = true;
    }
  }
  // Still this holder's: emptied before another can take it.
  if (release) (void)sqlite3_db_release_memory(c->handle());
  {
    std::lock_guard lk(mu_);
    idle_.push_back(c);
    --leased_;
  }
  cv_.notify_all();
}

base::Status Pool::close() {
  std::unique_lock lk(mu_);
  if (closed_) {
    cv_.wait(lk, [&] { return all_.empty() && leased_ == 0 && opening_ == 0; });
    return {};
  }
  closed_ = true;
  cv_.notify_all();
  // A running call still uses its connection: freeing it under the call
  // would crash it, so wait for the lease to come back.
  cv_.wait(lk, [&] { return leased_ == 0 && opening_ == 0; });
  std::optional<base::Error> first;
  for (auto& c : all_) {
    if (auto s = c->close(); !s && !first) first = s.error();
  }
  all_.clear();
  idle_.clear();
  releaseOnReturn_.clear();
  cv_.notify_all();
  if (first) return base::Fail(*first);
  return {};
}

}  // namespace ostrel::store::sql
