/*
 * Wraps SQLite's default file layer in one that keeps log writes in memory for a while. xOpen lays
 * a File over the memory SQLite provides, with the default layer's own file right behind it, and
 * tells logs apart by their open flag. xWrite appends adjoining log writes to one run of bytes,
 * and hand() empties that run into the real file when a commit frame is complete, when the run
 * breaks or grows too large, or when a method such as xRead or xSync needs the file's true
 * contents. Files that are not logs pass straight through.
 */
#include "store/wal_writes.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

namespace ostrel::store {

namespace {

constexpr size_t kPiece = 96 * 1024;   // SQLite's own file layer writes at most 128 KiB at once
constexpr size_t kMost = 4 << 20;      // held at most, for a transaction that spills pages early
constexpr int64_t kHeader = 32;        // the log's header; then frames of a 24-byte header and a page
constexpr int64_t kFrameHeader = 24;

// Lives in raw memory that SQLite allocates, so no constructor or destructor runs: xOpen sets the
// fields by hand, and held is a pointer that xClose deletes.
struct File {
  sqlite3_file base;  // first: SQLite sees this
  sqlite3_file* real;
  bool log;
  int64_t pageSize;   // from the log's header; 0 until known
  std::vector<char>* held;
  int64_t at;         // where held begins in the file
  int64_t commitEnd;  // the end of a commit frame being written, 0 when none
};

// SQLite keeps pointers to layer and methods, so they must outlive every connection. They are
// filled once, under GatheredLogVFS's once flag.
sqlite3_vfs* real = nullptr;
sqlite3_vfs layer;
sqlite3_io_methods methods;

File* of(sqlite3_file* p) { return reinterpret_cast<File*>(p); }

// Writes the held run in pieces: 250,000 bytes go out as 98,304, 98,304 and 53,392. The run is
// emptied even when a piece fails, so the error is reported once, by the call that led here, and
// those bytes are not tried again. With nothing held it returns SQLITE_OK without a write.
int hand(File* f) {
  int rc = SQLITE_OK;
  for (size_t off = 0; off < f->held->size() && rc == SQLITE_OK; off += kPiece) {
    size_t n = std::min(kPiece, f->held->size() - off);
    rc = f->real->pMethods->xWrite(f->real, f->held->data() + off, static_cast<int>(n),
                                   f->at + static_cast<int64_t>(off));
  }
  f->held->clear();
  f->commitEnd = 0;
  return rc;
}

uint32_t big32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

int xWrite(sqlite3_file* p, const void* data, int n, sqlite3_int64 off) {
  File* f = of(p);
  if (!f->log) return f->real->pMethods->xWrite(f->real, data, n, off);
  const auto* bytes = static_cast<const unsigned char*>(data);
  // Offset 0 is the log's header. Held frames go out first to keep the order of writes, and the
  // page size is taken anew from bytes 8 to 11, since frame boundaries are worked out from it.
  if (off == 0) {
    if (int rc = hand(f); rc != SQLITE_OK) return rc;
    if (n >= 12) f->pageSize = big32(bytes + 8);
    return f->real->pMethods->xWrite(f->real, data, n, off);
  }
  if (f->pageSize == 0) {
    // A log written on after it was opened: its page size from its header.
    unsigned char h[kHeader];
    if (f->real->pMethods->xRead(f->real, h, sizeof h, 0) == SQLITE_OK) f->pageSize = big32(h + 8);
    // Without a page size, commit frames can't be recognised, so nothing may be held back. Nothing
    // is held at this point either, so this write can't overtake an older one.
    if (f->pageSize == 0) return f->real->pMethods->xWrite(f->real, data, n, off);
  }
  // The held bytes are one unbroken run: with at 4152 and 4120 bytes held, only a write at 8272
  // extends it. A write anywhere else sends the run out first and begins a new one.
  if (!f->held->empty() && f->at + static_cast<int64_t>(f->held->size()) != off) {
    if (int rc = hand(f); rc != SQLITE_OK) return rc;
  }
  if (f->held->empty()) f->at = off;
  // A frame header with the database's size after the commit marks the
  // commit's frame, the last of its transaction.
  const int64_t frame = kFrameHeader + f->pageSize;
  // With 4096-byte pages a frame is 4120 bytes, so headers start at 32, 4152, 8272 and so on. The
  // remainder test keeps a page's own bytes, which start 24 further on, from being read as a
  // header.
  if (off >= kHeader && (off - kHeader) % frame == 0 && n >= 8 && big32(bytes + 4) != 0) f->commitEnd = off + frame;
  // As chars: from unsigned ones the vector copied byte by byte.
  const char* chars = static_cast<const char*>(data);
  f->held->insert(f->held->end(), chars, chars + n);
  const int64_t end = off + n;
  // A 24-byte commit header at 4152 sets commitEnd to 8272 and stays held; the page written at
  // 4176 ends at 8272 and sends everything on. An error here may belong to an earlier write that
  // had already returned SQLITE_OK.
  if ((f->commitEnd != 0 && end >= f->commitEnd) || f->held->size() >= kMost) return hand(f);
  return SQLITE_OK;
}

// The real file is closed even if the last held bytes fail to go out; that write's error then
// takes precedence over the result of closing.
int xClose(sqlite3_file* p) {
  File* f = of(p);
  int rc = f->log ? hand(f) : SQLITE_OK;
  int closed = f->real->pMethods->xClose(f->real);
  delete f->held;
  f->held = nullptr;
  return rc != SQLITE_OK ? rc : closed;
}

int xRead(sqlite3_file* p, void* data, int n, sqlite3_int64 off) {
  File* f = of(p);
  if (f->log) {
    if (int rc = hand(f); rc != SQLITE_OK) return rc;
  }
  return f->real->pMethods->xRead(f->real, data, n, off);
}

int xTruncate(sqlite3_file* p, sqlite3_int64 size) {
  File* f = of(p);
  if (f->log) {
    if (int rc = hand(f); rc != SQLITE_OK) return rc;
  }
  return f->real->pMethods->xTruncate(f->real, size);
}

int xSync(sqlite3_file* p, int flags) {
  File* f = of(p);
  if (f->log) {
    if (int rc = hand(f); rc != SQLITE_OK) return rc;
  }
  return f->real->pMethods->xSync(f->real, flags);
}

int xFileSize(sqlite3_file* p, sqlite3_int64* size) {
  File* f = of(p);
  if (f->log) {
    if (int rc = hand(f); rc != SQLITE_OK) return rc;
  }
  return f->real->pMethods->xFileSize(f->real, size);
}

int xFileControl(sqlite3_file* p, int op, void* arg) {
  File* f = of(p);
  if (f->log) {
    if (int rc = hand(f); rc != SQLITE_OK) return rc;
  }
  return f->real->pMethods->xFileControl(f->real, op, arg);
}

// A mapped view of the file shows only what has reached it, so held bytes go out first, as for
// xRead.
int xFetch(sqlite3_file* p, sqlite3_int64 off, int n, void** out) {
  File* f = of(p);
  if (f->log) {
    if (int rc = hand(f); rc != SQLITE_OK) return rc;
  }
  return f->real->pMethods->xFetch(f->real, off, n, out);
}

// The methods from here to xUnfetch neither read nor change the log's bytes, so they are forwarded
// without handing anything on.
int xLock(sqlite3_file* p, int l) { return of(p)->real->pMethods->xLock(of(p)->real, l); }
int xUnlock(sqlite3_file* p, int l) { return of(p)->real->pMethods->xUnlock(of(p)->real, l); }
int xCheckReservedLock(sqlite3_file* p, int* out) {
  return of(p)->real->pMethods->xCheckReservedLock(of(p)->real, out);
}
int xSectorSize(sqlite3_file* p) { return of(p)->real->pMethods->xSectorSize(of(p)->real); }
int xDeviceCharacteristics(sqlite3_file* p) { return of(p)->real->pMethods->xDeviceCharacteristics(of(p)->real); }
int xShmMap(sqlite3_file* p, int region, int size, int extend, void volatile** out) {
  return of(p)->real->pMethods->xShmMap(of(p)->real, region, size, extend, out);
}
int xShmLock(sqlite3_file* p, int off, int n, int flags) {
  return of(p)->real->pMethods->xShmLock(of(p)->real, off, n, flags);
}
void xShmBarrier(sqlite3_file* p) { of(p)->real->pMethods->xShmBarrier(of(p)->real); }
int xShmUnmap(sqlite3_file* p, int del) { return of(p)->real->pMethods->xShmUnmap(of(p)->real, del); }
int xUnfetch(sqlite3_file* p, sqlite3_int64 off, void* ptr) {
  return of(p)->real->pMethods->xUnfetch(of(p)->real, off, ptr);
}

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* p, int flags, int* outFlags) {
  File* f = of(p);
  // The real file starts directly after this File, in the extra room that szOsFile asks for.
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  f->held = nullptr;
  int rc = real->xOpen(real, name, f->real, flags, outFlags);
  if (rc != SQLITE_OK || !f->real->pMethods) {
    // Null methods tell SQLite that the file is not open, so it won't call xClose on it.
    f->base.pMethods = nullptr;
    return rc;
  }
  f->held = new (std::nothrow) std::vector<char>();
  if (!f->held) {
    f->real->pMethods->xClose(f->real);
    f->base.pMethods = nullptr;
    return SQLITE_NOMEM;
  }
  f->log = (flags & SQLITE_OPEN_WAL) != 0;
  f->pageSize = 0;
  f->at = 0;
  f->commitEnd = 0;
  f->base.pMethods = &methods;
  return SQLITE_OK;
}

}  // namespace

const char* GatheredLogVFS() {
  static std::once_flag once;
  std::call_once(once, [] {
    real = sqlite3_vfs_find(nullptr);
    // The methods below are those of SQLite's own file layer on this
    // system (version 3); another default is used as it is.
    if (!real || std::string_view(real->zName) != "unix") return;
    // Copying the default layer keeps its other functions, such as those for deleting files, in
    // use unchanged.
    layer = *real;
    layer.zName = "ostrel-gathered-log";
    layer.szOsFile = static_cast<int>(sizeof(File)) + real->szOsFile;
    layer.pNext = nullptr;
    layer.xOpen = xOpen;
    // The default layer's methods, with the log's writes held back.
    methods = sqlite3_io_methods{};
    methods.iVersion = 3;
    methods.xClose = xClose;
    methods.xRead = xRead;
    methods.xWrite = xWrite;
    methods.xTruncate = xTruncate;
    methods.xSync = xSync;
    methods.xFileSize = xFileSize;
    methods.xLock = xLock;
    methods.xUnlock = xUnlock;
    methods.xCheckReservedLock = xCheckReservedLock;
    methods.xFileControl = xFileControl;
    methods.xSectorSize = xSectorSize;
    methods.xDeviceCharacteristics = xDeviceCharacteristics;
    methods.xShmMap = xShmMap;
    methods.xShmLock = xShmLock;
    methods.xShmBarrier = xShmBarrier;
    methods.xShmUnmap = xShmUnmap;
    methods.xFetch = xFetch;
    methods.xUnfetch = xUnfetch;
    // The 0 keeps this from becoming the default layer: only connections that name it use it.
    sqlite3_vfs_register(&layer, 0);
  });
  // If the setup returned early, layer is still zeroed and its xOpen differs, so the caller gets
  // null on this and each later call.
  return layer.xOpen == xOpen ? layer.zName : nullptr;
}

}  // namespace ostrel::store
