// The store's thin layer over SQLite: connections with a statement cache,
// statements with typed binding and reading, and connection pools.
// Internal to the store (and its tests); nothing here crosses the component.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace ostrel::store {
extern const base::Error ErrClosed;  // declared with the store's errors
}  // namespace ostrel::store

namespace ostrel::store::sql {

// Attached to every error that comes from SQLite; read with base::As<Code>.
struct Code {
  int primary = 0;   // SQLITE_BUSY, SQLITE_CONSTRAINT, …
  int extended = 0;  // SQLITE_CONSTRAINT_UNIQUE, …
};

class Conn;
class Pool;

// The pointer type of the list that phrase_rows(messages_fts, ?) fills (a
// std::vector<int64_t>), an FTS5 function on every connection.
inline constexpr const char* kRowidList = "ostrel_rowid_list";

// A prepared statement. Cached statements are reset and unbound when the
// handle goes; uncached ones are finalized.
class Stmt {
 public:
  Stmt() = default;
  // inUse, for a cached statement, is its cache entry's checked-out mark.
  Stmt(Conn* conn, sqlite3_stmt* st, bool* inUse) : conn_(conn), st_(st), inUse_(inUse) {}
  Stmt(Stmt&& o) noexcept { *this = std::move(o); }
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { release(); }

  // Binds by 1-based position. Integers and bools as INTEGER, every text as
  // TEXT (never BLOB: LIKE in this SQLite never matches blobs), nullopt/nullptr as NULL.
  template <class T>
  void bind(int i, const T& v) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, std::nullptr_t>) {
      sqlite3_bind_null(st_, i);
    } else if constexpr (std::is_same_v<D, bool>) {
      sqlite3_bind_int64(st_, i, v ? 1 : 0);
    } else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) {
      sqlite3_bind_int64(st_, i, static_cast<sqlite3_int64>(v));
    } else if constexpr (std::is_floating_point_v<D>) {
      sqlite3_bind_double(st_, i, static_cast<double>(v));
    } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
      std::string_view s(v);
      sqlite3_bind_text64(st_, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      bindOptional(i, v);
    }
  }
  template <class T>
  void bindOptional(int i, const std::optional<T>& v) {
    if (v) bind(i, *v); else sqlite3_bind_null(st_, i);
  }
  void bindBlob(int i, std::string_view bytes) {
    sqlite3_bind_blob64(st_, i, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  }
  // A pointer for a function of ours (sqlite3_value_pointer with the same
  // type name); it must outlive the statement's steps.
  void bindPointer(int i, void* p, const char* type) { sqlite3_bind_pointer(st_, i, p, type, nullptr); }
  template <class... A>
  void bindAll(const A&... args) {
    int i = 0;
    (bind(++i, args), ...);
  }

  // Steps once: true with a row ready, false when done.
  base::Result<bool> step();
  // Steps to the end, ignoring rows.
  base::Status run();
  // Calls fn for every row (fn may return void or base::Status; an error stops).
  template <class F>
  base::Status each(F&& fn) {
    for (;;) {
      auto r = step();
      if (!r) return base::Fail(r.error());
      if (!*r) return {};
      if constexpr (std::is_void_v<std::invoke_result_t<F&, Stmt&>>) {
        fn(*this);
      } else {
        base::Status s = fn(*this);
        if (!s) return s;
      }
    }
  }
  void reset() { sqlite3_reset(st_); }

  int64_t i64(int col) const { return sqlite3_column_int64(st_, col); }
  bool boolean(int col) const { return sqlite3_column_int64(st_, col) != 0; }
  double real(int col) const { return sqlite3_column_double(st_, col); }
  bool isNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
  std::string text(int col) const { return std::string(textView(col)); }
  // The column's text in place: valid until the next step or reset.
  std::string_view textView(int col) const;
  int columns() const { return sqlite3_column_count(st_); }

  sqlite3_stmt* raw() const { return st_; }

 private:
  void release();
  Conn* conn_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
  bool* inUse_ = nullptr;  // null: not cached, finalized on release
};

// One SQLite connection, used by one thread at a time.
class Conn {
 public:
  // Opens uri (a "file:" URI) with the given open flags and runs each pragma
  // statement; registers octet_length where SQLite lacks it.
  static base::Result<std::unique_ptr<Conn>> open(const std::string& uri, int flags,
                                                  const std::vector<std::string>& pragmas);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  sqlite3* handle() const { return db_; }

  // A statement for sql, from the cache when it is free there.
  base::Result<Stmt> prepare(std::string_view sql);
  // prepare and bind in one step.
  template <class... A>
  base::Result<Stmt> query(std::string_view sql, const A&... args) {
    auto st = prepare(sql);
    if (st) st->bindAll(args...);
    return st;
  }
  // The first column of the statement's first row as an integer, 0 when it
  // gives no row.
  template <class... A>
  base::Result<int64_t> integer(std::string_view sql, const A&... args) {
    auto st = query(sql, args...);
    if (!st) return base::Fail(st.error());
    auto row = st->step();
    if (!row) return base::Fail(row.error());
    return *row ? st->i64(0) : 0;
  }
  // Runs one statement to its end; returns the rows it changed.
  template <class... A>
  base::Result<int64_t> exec(std::string_view sql, const A&... args) {
    auto st = query(sql, args...);
    if (!st) return base::Fail(st.error());
    if (auto s = st->run(); !s) return base::Fail(s.error());
    return changes();
  }
  // Runs every statement of a script in order, each whole (trigger bodies
  // included), without binding anything.
  base::Status script(std::string_view sql);

  int64_t changes() const { return sqlite3_changes64(db_); }
  int64_t lastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }

  // The error for a failed call returning rc. While a context watches the
  // connection, an interruption is reported as that context's error.
  base::Error error(int rc) const;

  // Makes ctx's end interrupt the running statement; the returned
  // registration must be dropped before the connection is used by anyone else.
  base::CancelRegistration watch(const base::Context& ctx);
  void unwatch() { ctx_.reset(); }

  // Ends the connection; errors when statements are still open.
  base::Status close();

 private:
  explicit Conn(sqlite3* db) : db_(db) {}
  friend class Stmt;
  sqlite3* db_ = nullptr;
  struct Cached {
    sqlite3_stmt* st = nullptr;
    bool inUse = false;  // handed out and not yet given back
  };
  std::map<std::string, Cached, std::less<>> cache_;
  std::optional<base::Context> ctx_;
};

// A borrowed connection; given back when the lease goes, after any
// context watch on it has been dropped.
class Lease {
 public:
  Lease() = default;
  Lease(Pool* pool, Conn* conn) : pool_(pool), conn_(conn) {}
  Lease(Lease&& o) noexcept { *this = std::move(o); }
  Lease& operator=(Lease&& o) noexcept;
  ~Lease() { giveBack(); }
  // False for a lease that holds no connection (a refused tryGet).
  explicit operator bool() const { return conn_ != nullptr; }
  Conn* operator->() const { return conn_; }
  Conn& operator*() const { return *conn_; }
  // Lets ctx's end interrupt statements run through this lease; fails at
  // once when ctx has already ended.
  base::Status watch(const base::Context& ctx);

 private:
  void giveBack();
  Pool* pool_ = nullptr;
  Conn* conn_ = nullptr;
  base::CancelRegistration reg_;
};


// A pool of connections opened on demand, at most max at once. A caller
// that finds none free waits for one. get, leases and close may run on
// different threads at once.
class Pool {
 public:
  Pool(std::string uri, int flags, std::vector<std::string> pragmas, size_t max);
  ~Pool();

  // Borrows a connection, opening one when none is idle and fewer than max
  // are open; otherwise waits. Fails with ErrClosed once close has begun
  // (a waiting caller too).
  base::Result<Lease> get();
  // As get, but never waits: an empty lease when every connection is
  // leased, or when opening one fails.
  Lease tryGet();
  // Opens the first connection now (the writer: migrations run on it).
  base::Status warm();
  // Empties the page caches of the idle connections; leased ones are
  // emptied as they come back.
  void releaseMemory();
  // Refuses new gets at once, waits until every lease has been given back
  // and every connection being opened is done, then closes every connection.
  // A second call returns at once.
  base::Status close();

  const std::string& uri() const { return uri_; }

 private:
  friend class Lease;
  base::Result<Lease> take(bool wait);
  void put(Conn* c);
  std::string uri_;
  int flags_;
  std::vector<std::string> pragmas_;
  size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Conn>> all_;
  std::vector<Conn*> idle_;
  std::vector<Conn*> releaseOnReturn_;  // leased when memory was released
  size_t opening_ = 0;
  size_t leased_ = 0;
  bool closed_ = false;
};

}  // namespace ostrel::store::sql
