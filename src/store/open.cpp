// Opening and closing the store, its connections and transactions.
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "base/log.h"
#include "store/checkpoint.h"
#include "store/internal.h"
#include "store/migrate.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "store/uri.h"
#include "store/wal_writes.h"

namespace ostrel::store {

const base::Error ErrNotFound("not found");
const base::Error ErrNoRows("sql: no rows in result set");
const base::Error ErrNewerStore("the mail store was written by a newer version of Ostrel");
const base::Error ErrReadOnlyStore("the mail store is read-only");
const base::Error ErrDamagedStore("the mail store is damaged or not Ostrel's");
const base::Error ErrStoreFull("no space left on the disk for the mail store");

namespace {

// Run on every new connection. recursive_triggers stays off (SQLite's
// default), said explicitly because the schema's delete triggers are written
// for it: REPLACE conflict deletions do not fire them.
// The writer's page cache is raised to 256 MiB (taken only as pages are
// used): a message row touches some fifteen indexes with scattered keys and
// each commit merges full-text segments; with less, storing mail slowed
// down as the store grew past the cache (a third of the speed at 50,000
// messages with 64 MiB), the time going to re-reading pages. The log is
// copied back every 64 MiB rather than every 4: a batch dirties pages all
// over the indexes, and each copy wrote most of them again and synced the
// file (a fifth of the time at 100,000 messages). It is cut back to 64 MiB
// after each copy; commits are as durable as before. The copies run on the
// checkpoint thread (checkpoint.h) once it has started; the pragma is for
// when it could not. A write that fires triggers or changes many rows keeps
// a copy of every page it changes until it ends (to undo just that
// statement); past 64 KiB SQLite writes those copies to a temporary file,
// which cost inserts that fired triggers more than the inserts themselves:
// they stay in memory.
const std::vector<std::string> kWriterPragmas = {
    "PRAGMA busy_timeout = 10000", "PRAGMA foreign_keys = ON",        "PRAGMA journal_mode = WAL",
    "PRAGMA synchronous = NORMAL", "PRAGMA recursive_triggers = OFF", "PRAGMA cache_size = -262144",
    "PRAGMA wal_autocheckpoint = 16384", "PRAGMA journal_size_limit = 67108864", "PRAGMA temp_store = MEMORY"};
// Readers keep 16 MiB of pages each: the list and counter queries visit
// rows scattered over the whole file, and with the 2 MiB default each call
// read them again from the operating system.
const std::vector<std::string> kReaderPragmas = {"PRAGMA busy_timeout = 10000", "PRAGMA foreign_keys = ON",
                                                 std::string(kTermsTableSQL),   "PRAGMA query_only = ON",
                                                 "PRAGMA recursive_triggers = OFF", "PRAGMA cache_size = -16384"};
// The scanners read through a map of the file, which bypasses the page
// cache; only pages still in the log are copied into it.
const std::vector<std::string> kScannerPragmas = {"PRAGMA busy_timeout = 10000", "PRAGMA query_only = ON",
                                                  "PRAGMA cache_size = -1024"};
const std::vector<std::string> kMemoryPragmas = {"PRAGMA foreign_keys = ON", "PRAGMA recursive_triggers = OFF"};

constexpr size_t kReaders = 4;
constexpr size_t kScanners = 8;

// Opens the writer's first connection, migrates and optimises; the pool is
// closed again on any failure.
base::Result<std::unique_ptr<sql::Pool>> openWriter(std::string uri, const std::vector<std::string>& pragmas) {
  auto pool = std::make_unique<sql::Pool>(std::move(uri), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, pragmas, 1);
  base::Status st = [&]() -> base::Status {
    auto lease = pool->get();  // the first connection creates the file
    if (!lease) return base::Fail(lease.error());
    // SQLite opens a file it may not write read-only without a word; every
    // later write would fail instead.
    if (sqlite3_db_readonly((*lease)->handle(), "main") == 1) return base::Fail(ErrReadOnlyStore);
    if (auto s = migrate(**lease); !s) {
      if (base::Is(s.error(), ErrNewerStore)) return s;
      return base::Fail(base::Errorf("migrate: %w", s.error()));
    }
    if (auto s = (*lease)->script("PRAGMA optimize"); !s) return base::Fail(base::Errorf("optimize: %w", s.error()));
    return {};
  }();
  if (!st) {
    (void)pool->close();
    return base::Fail(st.error());
  }
  return pool;
}

// SQLite counts every allocation under one process-wide lock, for
// statistics nothing here reads. The count can be turned off only before
// SQLite's first use; later the call does nothing.
void allocationsUncounted() {
  static std::once_flag once;
  std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

namespace fs = std::filesystem;

// The kind first, the cause's own text after it; both in the chain.
base::Error ofKind(const base::Error& kind, const base::Error& cause) {
  return base::Error(kind.Text() + ": " + cause.Text(), {kind, cause});
}

bool isKind(const base::Error& err) {
  for (const base::Error* k : {&ErrNewerStore, &ErrReadOnlyStore, &ErrDamagedStore, &ErrStoreFull})
    if (base::Is(err, *k)) return true;
  return false;
}

// What SQLite's refusal at opening says about the file, when it says one of
// the things a person can act on.
base::Error classified(const base::Error& err) {
  if (isKind(err)) return err;
  const sql::Code* c = base::As<sql::Code>(err);
  if (!c) return err;
  switch (c->primary) {
    case SQLITE_FULL: return ofKind(ErrStoreFull, err);
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return ofKind(ErrDamagedStore, err);
    case SQLITE_READONLY: return ofKind(ErrReadOnlyStore, err);
    default: return err;
  }
}

// The log files go beside the store, so a folder that takes no new file
// makes it read-only too. Its permission bits count even for a user whose
// rights would override them, as the file's do.
bool folderReadOnly(const fs::path& dir) {
#ifndef _WIN32
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  struct statvfs vfs {};
  if (::statvfs(dir.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY)) return true;
  return ::access(dir.c_str(), W_OK) != 0 && (errno == EROFS || errno == EACCES);
#else
  (void)dir;
  return false;
#endif
}

uint32_t bigEndian(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Reads the existing file's header and schema without writing: SQLite's
// magic text, a page count that the file's length holds (cut short
// otherwise; a log beside it may still hold the rest), and no tables
// unless the store's own record of migrations is among them. The writer's
// first pragmas would otherwise turn a foreign database to WAL and the
// migrations would add our tables to it.
base::Status checkExisting(const fs::path& file, const std::string& uri) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec || size == 0) return {};
  std::array<unsigned char, 100> h{};
  {
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(h.data()), h.size());
    if (in.gcount() < static_cast<std::streamsize>(h.size()) || std::memcmp(h.data(), "SQLite format 3", 16) != 0)
      return base::Fail(ErrDamagedStore);
  }
  uint32_t pageSize = (uint32_t(h[16]) << 8) | h[17];
  if (pageSize == 1) pageSize = 65536;
  if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) return base::Fail(ErrDamagedStore);
  const uint32_t pages = bigEndian(&h[28]);
  const bool countValid = pages != 0 && bigEndian(&h[24]) == bigEndian(&h[92]);
  fs::path log = file;
  log += "-wal";
  const bool logHeld = fs::exists(log, ec) && fs::file_size(log, ec) > 0;
  if (countValid && !logHeld && size < uint64_t(pages) * pageSize) return base::Fail(ErrDamagedStore);

  // A read-only connection to a WAL database makes its two companion
  // files; those it made go again when the file is refused.
  fs::path shm = file;
  shm += "-shm";
  const bool hadLog = fs::exists(log, ec), hadShm = fs::exists(shm, ec);
  auto refuse = [&](base::Error err) -> base::Status {
    if (!hadLog) fs::remove(log, ec);
    if (!hadShm) fs::remove(shm, ec);
    return base::Fail(std::move(err));
  };
  int64_t objects = 0, ours = 0;
  std::optional<base::Error> failed;
  {
    auto c = sql::Conn::open(uri + "?mode=ro", SQLITE_OPEN_READONLY, {});
    if (!c) failed = c.error();
    // A store from before the record of migrations has the first one's tables.
    auto st = c ? (*c)->query("SELECT count(*), coalesce(max(name = 'store_migrations'), 0) OR "
                              "(coalesce(max(name = 'accounts' AND type = 'table'), 0) AND "
                              "coalesce(max(name = 'messages' AND type = 'table'), 0)) FROM sqlite_schema")
                : base::Result<sql::Stmt>(tl::unexpect, *failed);
    if (!st) {
      failed = st.error();
    } else if (auto r = st->each([&](sql::Stmt& row) {
                 objects = row.i64(0);
                 ours = row.i64(1);
               });
               !r) {
      failed = r.error();
    }
  }
  if (failed) return refuse(classified(*failed));
  if (objects > 0 && ours == 0) return refuse(ErrDamagedStore);
  return {};
}

// The files a failed first opening made, so that nothing is left behind.
void removeMade(const fs::path& file) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path p = file;
    p += suffix;
    fs::remove(p, ec);
  }
}

}  // namespace

Store::Store() = default;

Store::~Store() { (void)Close(); }

base::Result<std::unique_ptr<Store>> Store::Open(std::string_view path) {
  allocationsUncounted();
  std::unique_ptr<Store> s(new Store());
  if (path == ":memory:") {
    auto w = openWriter("file::memory:", kMemoryPragmas);
    if (!w) return base::Fail(w.error());
    s->db_ = std::move(*w);
    s->r_ = s->db_.get();
    s->memory_ = true;
    return s;
  }
  // Write permission counts even where the user's rights would override it
  // (an administrator's account): a file marked read-only is left alone.
  const fs::path file(std::u8string(path.begin(), path.end()));
  std::error_code ec;
  auto st = fs::status(file, ec);
  constexpr auto kWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  const bool existed = !ec && fs::exists(st);
  if (existed && fs::is_regular_file(st) && (st.permissions() & kWrite) == fs::perms::none) {
    return base::Fail(ErrReadOnlyStore);
  }
  fs::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  if (folderReadOnly(dir)) return base::Fail(ErrReadOnlyStore);
  std::string uri = fileURI(path);
  if (existed) {
    if (auto ok = checkExisting(file, uri); !ok) return base::Fail(ok.error());
  }
  const char* gathered = GatheredLogVFS();
  auto w = openWriter(gathered ? uri + "?vfs=" + gathered : uri, kWriterPragmas);
  if (!w) {
    if (!existed) removeMade(file);
    return base::Fail(classified(w.error()));
  }
  s->db_ = std::move(*w);
  // Without the thread the writer copies its log back itself, as its
  // pragmas say.
  if (auto cp = Checkpointer::Start(uri); !cp) {
    base::Logf("store: checkpoints stay on the writer: %v", cp.error());
  } else if (auto lease = s->db_->get(); lease) {
    (*cp)->Attach((*lease)->handle());
    s->checkpointer_ = std::move(*cp);
  }
  if (auto m = IndexMerger::Start(s->db_.get(), uri, s->checkpointer_.get()); !m) {
    base::Logf("store: the search index is not merged while idle: %v", m.error());
  } else {
    s->merger_ = std::move(*m);
  }
  // Reader connections open when first needed, so a problem only they meet
  // shows in the first read.
  s->readers_ = std::make_unique<sql::Pool>(uri, SQLITE_OPEN_READWRITE, kReaderPragmas, kReaders);
  s->r_ = s->readers_.get();
  s->orders_ = DateOrderKeeper::Start(s->readers_.get());
  s->scanners_ = std::make_unique<sql::Pool>(uri, SQLITE_OPEN_READWRITE, kScannerPragmas, kScanners);
  return s;
}

base::Status Store::Close() {
  // Stopped, not dropped: calls still running may ask for the writer.
  if (merger_) merger_->Stop();
  if (orders_) orders_->Stop();
  if (checkpointer_) {
    if (auto lease = db_->get(); lease) Checkpointer::Detach((*lease)->handle(), Checkpointer::kFrames);
    checkpointer_.reset();
  }
  std::optional<base::Error> rerr, werr;
  if (scanners_) {
    if (auto st = scanners_->close(); !st) rerr = st.error();
  }
  if (readers_) {
    if (auto st = readers_->close(); !st) rerr = st.error();
  }
  // A search that was running has left its scanners by now.
  joinUnmapping();
  if (db_) {
    if (auto st = db_->close(); !st) werr = st.error();
  }
  if (werr && rerr) {
    return base::Fail(base::Error(werr->Text() + "\n" + rerr->Text(), {*werr, *rerr}));
  }
  if (werr) return base::Fail(*werr);
  if (rerr) return base::Fail(*rerr);
  return {};
}

base::Result<sql::Lease> Store::writer() const {
  if (merger_) merger_->Wanted();
  return db_->get();
}

base::Status Store::IndexMerged(const base::Context& ctx) const {
  if (!merger_) return {};
  return merger_->Settled(ctx);
}

void Store::ReleaseMemory() const {
  db_->releaseMemory();
  if (readers_) readers_->releaseMemory();
  if (scanners_) scanners_->releaseMemory();
}

base::Result<sql::Lease> Store::reader() const { return r_->get(); }

base::Result<sql::Lease> Store::reader(const base::Context& ctx) const {
  if (auto e = ctx.Err()) return base::Fail(*e);
  auto lease = r_->get();
  if (!lease) return lease;
  if (auto s = lease->watch(ctx); !s) return base::Fail(s.error());
  return lease;
}

base::Status Store::tx(const std::function<base::Status(sql::Conn&)>& fn) {
  auto w = writer();
  if (!w) return base::Fail(w.error());
  sql::Conn& c = **w;
  // The write lock is taken at the start (waiting up to the busy time-out)
  // so that a transaction never fails half-way to upgrade its lock.
  if (auto s = c.script(memory_ ? "BEGIN" : "BEGIN IMMEDIATE"); !s) return s;
  base::Status res = fn(c);
  if (!res) {
    (void)c.script("ROLLBACK");
    return res;
  }
  if (auto s = c.script("COMMIT"); !s) {
    if (!sqlite3_get_autocommit(c.handle())) (void)c.script("ROLLBACK");
    return s;
  }
  return {};
}

}  // namespace ostrel::store
