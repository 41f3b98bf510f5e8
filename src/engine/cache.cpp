// The message cache on disk, Raw and Parsed, and the storing of bodies.
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "base/codecs.h"
#include "base/crypto.h"
#include "base/format.h"
#include "base/msgid.h"
#include "engine/cache.h"
#include "engine/conn.h"
#include "engine/engine.h"
#include "engine/select.h"
#include "engine/worker.h"
#include "mime/header.h"
#include "mime/html_text.h"
#include "store/store.h"

namespace ostrel::engine {

namespace fs = std::filesystem;

namespace {

// The longest header headerMessageID looks at: the Message-ID of a real
// message sits well inside it.
constexpr size_t kHeaderScan = 256 << 10;

// Takes errno as an argument, so the caller can save it before a cleanup call such as close
// overwrites it.
base::Error sysError(std::string_view what, const fs::path& p, int err) {
  return base::Errorf("%s %s: %s", what, p.string(), std::strerror(err));
}

// Creates dir and its missing parents with permissions 0700.
base::Status makeDirs(const fs::path& dir) {
  // Existing folders end the recursion here, so a deep path costs calls just for its missing tail.
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  // The parent of a root path is the path itself; without the second test the recursion would not
  // end there.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto st = makeDirs(dir.parent_path()); !st) return st;
  }
#ifdef _WIN32
  fs::create_directory(dir, ec);
  if (ec) return base::Fail(base::Errorf("create %s: %s", dir.string(), ec.message()));
#else
  // EEXIST is success: another thread may have made the folder since the test above.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return base::Fail(sysError("create", dir, errno));
#endif
  return {};
}

// Names temporary files: unique within the process, and the process id
// apart from any other (an exclusive create refuses a name in use).
std::atomic<uint64_t> tmpSeq{0};

// Appends to the full file name and keeps the folder, so the later rename stays within one file
// system. Process 4321 turns 45.eml into 45.eml.4321-0.tmp, then 45.eml.4321-1.tmp on the next
// call.
fs::path tmpName(const fs::path& path) {
  fs::path tmp = path;
#ifdef _WIN32
  const auto pid = static_cast<uint64_t>(::_getpid());
#else
  const auto pid = static_cast<uint64_t>(::getpid());
#endif
  tmp += base::Sprintf(".%d-%d.tmp", pid, tmpSeq.fetch_add(1));
  return tmp;
}

// Returns -1 when the name is in use, with errno EEXIST, which writeAtomic answers with another
// name. Binary mode on Windows keeps the message's line ends as they came.
int createExclusive(const fs::path& tmp) {
#ifdef _WIN32
  return ::_open(tmp.string().c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  return ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
#endif
}

#if defined(O_TMPFILE) && !defined(_WIN32)
// Writes bytes to an unnamed file in path's folder (0600) and then gives it
// path's name, so a reader never sees part of it and a crash leaves no
// temporary file. false, with st untouched, when this cannot be done here
// (no such files on the file system, or path exists): the caller renames.
bool writeLinked(const fs::path& path, std::string_view bytes, base::Status* st) {
  fs::path dir = path.parent_path();
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 && errno == ENOENT) {
    if (auto made = makeDirs(dir); !made) {
      *st = made;
      // True means the outcome is settled, here as a failure in st; the caller must not go on to
      // the rename route.
      return true;
    }
    fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  }
  // Covers file systems without unnamed files; nothing was created, so the caller can start over
  // with a named one.
  if (fd < 0) return false;
  size_t off = 0;
  // A write may take part of the bytes: if 4096 of 10000 are taken, off is 4096 and the next call
  // offers the remaining 5904.
  while (off < bytes.size()) {
    auto n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      *st = base::Fail(sysError("write", path, err));
      // A write error, such as a full disk, is final and not retried by the other route. The
      // unnamed file disappeared with its descriptor.
      return true;
    }
    off += static_cast<size_t>(n);
  }
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  // The /proc entry is a symbolic link to the open file; AT_SYMLINK_FOLLOW links the file behind
  // it and not the entry. linkat does not replace an existing name, so a path already present
  // yields false and the caller's rename replaces it.
  bool linked = ::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
  ::close(fd);
  return linked;
}
#endif

// Writes bytes to a fresh temporary file beside path (0600) and renames it
// over path, so a reader sees the old file or the whole new one. The
// folders are made only when the first create finds them missing.
base::Status writeAtomic(const fs::path& path, std::string_view bytes) {
#if defined(O_TMPFILE) && !defined(_WIN32)
  // Stays a success unless writeLinked records a failure in it.
  base::Status linked;
  if (writeLinked(path, bytes, &linked)) return linked;
#endif
  fs::path tmp = tmpName(path);
  int fd = createExclusive(tmp);
  // Up to eight more attempts. A missing folder is made and the same name tried again, a used name
  // is exchanged for the next one, and another error ends the loop with errno still set for the
  // message below.
  for (int tries = 0; fd < 0 && tries < 8; ++tries) {
    if (errno == ENOENT) {
      if (auto st = makeDirs(path.parent_path()); !st) return st;
    } else if (errno == EEXIST) {
      tmp = tmpName(path);
    } else {
      break;
    }
    fd = createExclusive(tmp);
  }
  if (fd < 0) return base::Fail(sysError("create", tmp, errno));
  size_t off = 0;
  int werr = 0;
  while (off < bytes.size()) {
#ifdef _WIN32
    // _write takes an unsigned count, so a call is capped at 1 << 30 bytes and the loop sends the
    // rest.
    auto n = ::_write(fd, bytes.data() + off, static_cast<unsigned>(std::min<size_t>(bytes.size() - off, 1 << 30)));
#else
    auto n = ::write(fd, bytes.data() + off, bytes.size() - off);
#endif
    if (n < 0) {
      if (errno == EINTR) continue;
      werr = errno;
      break;
    }
    off += static_cast<size_t>(n);
  }
#ifdef _WIN32
  if (::_close(fd) != 0 && !werr) werr = errno;
#else
  // Some file systems report a failed write as late as close, so its result counts too, unless an
  // earlier error is already held.
  if (::close(fd) != 0 && !werr) werr = errno;
#endif
  std::error_code ec;
  // Until the rename nothing has touched path, so dropping the temporary file leaves the old
  // content readable.
  if (werr) {
    fs::remove(tmp, ec);
    return base::Fail(sysError("write", tmp, werr));
  }
  // Replaces an existing file in one step; readers that already opened the old one keep reading
  // it.
  fs::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return base::Fail(base::Errorf("rename %s: %s", path.string(), ec.message()));
  }
  return {};
}

#ifdef _WIN32
// An empty file gives an empty string, while nullopt stands for a file that cannot be opened or
// read in full.
std::optional<std::string> readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out;
  in.seekg(0, std::ios::end);
  auto size = in.tellg();
  if (size > 0) {
    out.resize(static_cast<size_t>(size));
    in.seekg(0);
    in.read(out.data(), size);
    if (!in) return std::nullopt;
  }
  return out;
}
#else
// One open, one stat and the reads: a miss costs a single failed open.
std::optional<std::string> readFile(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0) {
    std::string b(static_cast<size_t>(st.st_size), '\0');
    size_t off = 0;
    bool failed = false;
    // Ends at the size seen by fstat or at an earlier end of file. If the file shrank from 900 to
    // 600 bytes in between, off is 600 and the result is cut to that.
    while (off < b.size()) {
      auto n = ::read(fd, b.data() + off, b.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    // A read error discards what was read, so a partial message is not taken for a cached one.
    if (!failed) {
      b.resize(off);
      out = std::move(b);
    }
  }
  ::close(fd);
  return out;
}
#endif

std::string num(int64_t n) { return std::to_string(n); }

}  // namespace

// Parses no more than the first kHeaderScan bytes, so a large body costs nothing here.
std::string headerMessageID(std::string_view raw) {
  auto head = mime::SplitHeader(raw.substr(0, std::min(raw.size(), kHeaderScan))).Header;
  auto h = mime::ParseHeader(head);
  if (!h.Has("Message-Id")) return "";
  std::string v = h.Get("Message-Id");
  if (auto id = base::ParseMsgID(v)) return *id;
  // The value as a whole is not a valid identifier, so the first one found inside it is taken, as
  // when other text surrounds it.
  auto ids = base::FindMsgIDs(v);
  return ids.empty() ? "" : ids.front();
}

// ---- Paths ----

fs::path Engine::folderDir(int64_t accountID, int64_t folderID) const {
  return fs::path(opts_.CacheDir) / num(accountID) / num(folderID);
}

// Account 3, folder 12, UIDVALIDITY 1700 and UID 45 give 3/12/1700/45.eml under the cache folder.
// The UIDVALIDITY level keeps a reused UID from meeting the file of an earlier message.
fs::path Engine::rawPath(const store::Message& m) const {
  return folderDir(m.AccountID, m.FolderID) / num(m.UIDValidity) / (num(m.UID) + ".eml");
}

// Lacks the UIDVALIDITY level, so a file here may belong to another message that had the same UID;
// cached compares the Message-ID before using it.
fs::path Engine::legacyPath(const store::Message& m) const {
  return folderDir(m.AccountID, m.FolderID) / (num(m.UID) + ".eml");
}

// ---- Reading and writing the cache ----

bool Engine::mayHoldLegacy(int64_t accountID, int64_t folderID) {
  std::lock_guard lock(legacyMu_);
  // The first question about a folder inserts false and scans; later ones return the stored
  // answer. The lock is held during the scan, so a second thread waits for the result and does not
  // read the provisional false.
  auto [it, added] = legacy_.try_emplace({accountID, folderID}, false);
  if (!added) return it->second;
  std::error_code ec;
  // Looks at the folder's own entries and not into the UIDVALIDITY folders below. A folder that
  // does not exist sets ec, which skips the loop and leaves the answer false.
  for (fs::directory_iterator d(folderDir(accountID, folderID), ec), end; !ec && d != end; d.increment(ec)) {
    if (d->path().extension() == ".eml") {
      it->second = true;
      break;
    }
  }
  return it->second;
}

// Reads the current path first and then the legacy one. A legacy file that proves to be this
// message is moved to the current path, so the next read finds it at once; one that does not is
// deleted.
std::optional<std::string> Engine::cached(const store::Message& m) {
  fs::path cur = rawPath(m);
  if (auto b = readFile(cur)) return b;
  if (!mayHoldLegacy(m.AccountID, m.FolderID)) return std::nullopt;
  fs::path old = legacyPath(m);
  auto b = readFile(old);
  std::error_code ec;
  // Without a stored Message-ID there is nothing to compare, so the legacy file is treated as
  // another message's and the caller has to fetch again.
  if (b && !m.MessageID.empty() && headerMessageID(*b) == m.MessageID) {
    if (makeDirs(cur.parent_path())) {
      fs::rename(old, cur, ec);
      // The bytes are already read and matched, so a failed move costs no more than another pass
      // through here next time.
      if (ec) log().Printf("move cached message: %v", base::Error(ec.message()));
    }
    return b;
  }
  // Another message once had this UID: its file must never be shown for this one.
  if (b || fs::exists(old, ec)) fs::remove(old, ec);
  return std::nullopt;
}

// Tests names and reads no content: a legacy file counts here before cached has compared its
// Message-ID.
bool Engine::isCached(const store::Message& m) const {
  std::error_code ec;
  return fs::exists(rawPath(m), ec) || fs::exists(legacyPath(m), ec);
}

// The result says whether m was still current, not whether the file was written. A failed write is
// logged and gives true, so cacheRaw still stores the body.
bool Engine::writeCache(std::string_view bytes, const store::Message& m) {
  if (!db().IsCurrent(m)) return false;
  if (auto st = writeAtomic(rawPath(m), bytes); !st) log().Printf("cache message: %v", st.error());
  return true;
}

// Announces a coming write, so that a removal or move before it can cancel it. The count lets
// several tasks stage the same message; each stage is paid back by one writeStaged or unstage.
void Engine::stageCache(const store::Message& m) {
  std::lock_guard lock(stageMu_);
  ++staged_[cacheKey(m)].count;
}

void Engine::unstage(const store::Message& m) {
  std::lock_guard lock(stageMu_);
  auto it = staged_.find(cacheKey(m));
  // The cancelled mark goes with the entry, so a message staged again later starts without it.
  if (it != staged_.end() && --it->second.count <= 0) staged_.erase(it);
}

// Gives back one stage on each way out, so a caller must not also call unstage. The result is true
// if the message was current and no change cancelled the write.
bool Engine::writeStaged(std::string_view bytes, const store::Message& m) {
  const CacheKey key = cacheKey(m);
  {
    std::lock_guard lock(stageMu_);
    auto [it, added] = staged_.try_emplace(key);
    // Staged here for the write alone, so that a change meanwhile still cancels it.
    if (added) it->second.count = 1;
    // Cancelled before the write began: nothing is on disk to take back.
    if (it->second.cancelled) {
      if (--it->second.count <= 0) staged_.erase(it);
      return false;
    }
  }
  // Written outside the lock, so that the stage's tasks write side by side;
  // a change that came meanwhile takes the file back below.
  bool wrote = false;
  try {
    wrote = writeCache(bytes, m);
  } catch (...) {
    // An exception must give the stage back as well, or the entry and its mark would stay in the
    // map.
    unstage(m);
    throw;
  }
  std::lock_guard lock(stageMu_);
  auto it = staged_.find(key);
  // Read before the next line may erase the entry that holds it.
  bool cancelled = it != staged_.end() && it->second.cancelled;
  if (it != staged_.end() && --it->second.count <= 0) staged_.erase(it);
  // The removal happens under the lock that removeCached, moveCached and removeFolderCache hold
  // too. A change is thus either seen here as cancelled, or comes later and handles the finished
  // file itself.
  if (cancelled && wrote) {
    std::error_code ec;
    fs::remove(rawPath(m), ec);
  }
  return wrote && !cancelled;
}

// Call with stageMu_ held. It marks entries and does not erase them, because the writers still
// count on finding them.
void Engine::cancelStaged(const std::function<bool(const CacheKey&)>& match) {
  for (auto& [key, s] : staged_) {
    if (match(key)) s.cancelled = true;
  }
}

// A message that is no longer current gets neither file nor body.
void Engine::cacheRaw(std::string_view bytes, const store::Message& m) {
  if (writeCache(bytes, m)) storeBody(bytes, m);
}

// Spares a download when another stored copy of the message is already cached: its file is linked
// to m's path and its bytes returned. nullopt sends Raw on to the server.
std::optional<std::string> Engine::linkCopy(const store::Message& m) {
  // Most messages have no copy: asked first, it spares the current test.
  auto copies = db().FetchedCopies(m);
  if (!copies || copies->empty() || !db().IsCurrent(m)) return std::nullopt;
  fs::path dst = rawPath(m);
  for (const auto& c : *copies) {
    // Must come before the link: cached also moves a legacy file to rawPath(c), which is the
    // link's source.
    auto b = cached(c);
    if (!b) continue;
    if (!makeDirs(dst.parent_path())) return std::nullopt;
    std::error_code ec;
    fs::create_hard_link(rawPath(c), dst, ec);
    // A file already at dst is as good as a new link. Another error, such as a file system without
    // hard links, leads to a full copy of the bytes.
    if (ec && ec != std::errc::file_exists) {
      if (!writeAtomic(dst, *b)) return std::nullopt;
    }
    return b;
  }
  return std::nullopt;
}

void Engine::removeCached(const std::vector<store::Message>& messages) {
  // Held through the deletions, so that writeStaged's final check falls before or after the whole
  // change.
  std::lock_guard lock(stageMu_);
  if (!staged_.empty()) {
    std::set<CacheKey> gone;
    for (const auto& m : messages) gone.insert(cacheKey(m));
    // Marks writes still under way. One that finishes after the loop below would otherwise bring a
    // deleted message's file back.
    cancelStaged([&](const CacheKey& k) { return gone.count(k) > 0; });
  }
  for (const auto& m : messages) {
    std::error_code ec;
    fs::remove(rawPath(m), ec);
    fs::remove(legacyPath(m), ec);
  }
}

void Engine::moveCached(const store::Message& from, const store::Message& to) {
  std::lock_guard lock(stageMu_);
  const CacheKey key = cacheKey(from);
  // A write under way for the old place would leave a file there after the move, so it is
  // cancelled.
  cancelStaged([&](const CacheKey& k) { return k == key; });
  std::error_code ec;
  fs::path was = rawPath(from), is = rawPath(to);
  // A legacy file is dropped and not moved, since nothing here has checked whose message it holds.
  fs::remove(legacyPath(from), ec);
  if (!fs::exists(was, ec)) return;
  if (makeDirs(is.parent_path())) {
    fs::rename(was, is, ec);
    if (!ec) return;
  }
  // The file could not be moved. Keeping it under the old UID would serve no message, while the
  // new place can be filled again from the server.
  fs::remove(was, ec);
}

void Engine::removeFolderCache(int64_t accountID, int64_t folderID) {
  std::lock_guard lock(stageMu_);
  // The first two fields of the key are account and folder, so this covers the folder's staged
  // writes under any UIDVALIDITY.
  cancelStaged([&](const CacheKey& k) { return std::get<0>(k) == accountID && std::get<1>(k) == folderID; });
  std::error_code ec;
  fs::remove_all(folderDir(accountID, folderID), ec);
  if (ec) log().Printf("clear the cache of folder %d: %v", folderID, base::Error(ec.message()));
}

// ---- Bodies ----

void Engine::storeBody(std::string_view bytes, const store::Message& m) { storeBodies({{bytes, m}}); }

// Parses the whole batch before the store is touched, so no transaction stays open during the
// parsing.
void Engine::storeBodies(const std::vector<RawMessage>& got) {
  std::vector<ParsedBody> parsed;
  parsed.reserve(got.size());
  for (const auto& [bytes, m] : got) parsed.push_back(parseBody(bytes, m));
  saveParsed(parsed);
}

// A message that cannot be parsed comes back with body unset and the reason in error; saveParsed
// turns that into a log line and a mark.
Engine::ParsedBody Engine::parseBody(std::string_view bytes, const store::Message& m) {
  ParsedBody out;
  out.m = m;
  auto p = mime::Parse(bytes);
  if (!p) {
    out.error = p.error().Text();
    return out;
  }
  store::Body body;
  body.Text = std::move(p->Text);
  body.HTML = std::move(p->HTML);
  body.Parts = std::move(p->Parts);
  body.ListUnsubscribe = std::move(p->ListUnsubscribe);
  body.Encrypted = p->Encrypted;
  body.Signed = p->Signed;
  body.ReplyTo = std::move(p->ReplyTo);
  body.Bcc = std::move(p->Bcc);
  // Both texts are derived from body, so they must be made before it is moved into out.
  out.snippet = mime::Snippet(body.Text, body.HTML, 200);
  out.search = mime::SearchText(body.Text, body.HTML);
  out.body = std::move(body);
  return out;
}

// Tries the batch in one call and, if that fails, goes through it message by message. Entry i of
// round and of parsed is the same message throughout; the parse error is read from parsed, the
// other fields have moved to round.
void Engine::saveParsed(std::vector<ParsedBody>& parsed) {
  if (parsed.empty()) return;
  std::vector<store::Fetched> round;
  round.reserve(parsed.size());
  for (auto& pb : parsed) {
    std::optional<std::string> search;
    // Without a body the search text stays unset, which differs from an empty text.
    if (pb.body) search = std::move(pb.search);
    round.push_back({pb.m, std::move(pb.body), std::move(pb.snippet), std::move(search)});
  }
  // One transaction for the round: each commit of its own cost a sync and
  // a full-text merge step.
  if (auto all = db().SaveFetched(round)) {
    for (size_t i = 0; i < round.size(); ++i) {
      if (!round[i].Body && !(*all)[i]) log().Printf("parse message %d: %s", round[i].Msg.ID, parsed[i].error);
    }
    // A failed batch of one is not logged here; the loop below tries it again and logs its own
    // failure.
    return;
  } else if (round.size() > 1) {
    log().Printf("save %d bodies: %v", static_cast<int64_t>(round.size()), all.error());
  }
  // One body the store refuses must not keep the others out.
  for (size_t i = 0; i < round.size(); ++i) {
    store::Fetched& f = round[i];
    // Asked before the parse result is looked at: a body shared from another copy also serves a
    // message whose own parse failed.
    auto shared = db().ShareBodyOf(f.Msg);
    if (shared && *shared) continue;
    if (!f.Body) {
      log().Printf("parse message %d: %s", f.Msg.ID, parsed[i].error);
      // Marked as stored, so that the background downloads pass it by; the
      // raw file stays and opening it parses it again.
      if (auto st = db().MarkBodyFetched(f.Msg.ID); !st) log().Printf("mark message %d: %v", f.Msg.ID, st.error());
      continue;
    }
    auto one = db().SaveBodyOf(f.Msg, std::move(*f.Body));
    if (!one) {
      log().Printf("save body %d: %v", f.Msg.ID, one.error());
      continue;
    }
    // Written when SaveBodyOf reports true and there is text; an empty snippet leaves the stored
    // one as it is.
    if (*one && !f.Snippet.empty()) {
      if (auto st = db().SetSnippet(f.Msg.ID, f.Snippet); !st) log().Printf("save snippet %d: %v", f.Msg.ID, st.error());
    }
  }
}

// ---- Raw and Parsed ----

base::Result<std::string> Engine::Raw(const store::Message& m) {
  auto later = [this](std::string bytes, store::Message msg) {
    track([this, bytes = std::move(bytes), msg = std::move(msg)] { storeBody(bytes, msg); });
  };
  if (auto b = cached(m)) {
    // A body already stored is not parsed again on each opening.
    if (!m.BodyFetched) later(*b, m);
    return std::move(*b);
  }
  if (auto b = linkCopy(m)) {
    later(*b, m);
    return std::move(*b);
  }
  auto w = worker(m.AccountID);
  if (!w) return base::Fail(w.error());
  // Shared with the job: a caller that gave up must not leave it writing
  // into freed memory.
  auto got = std::make_shared<std::string>();
  auto st = (*w)->doFirst([this, m, got](Conn& c) -> base::Status {
    // Read again inside the job, since the folder may have changed while the job waited in the
    // queue.
    auto f = db().Folder(m.FolderID);
    if (!f) return base::Fail(f.error());
    // UIDs hold within one UIDVALIDITY; after a change the same number may name another message.
    if (f->UIDValidity != m.UIDValidity) return base::Fail(errMessageGone);
    auto r = c.fetchRaw({m.UID}, *f);
    if (!r) return base::Fail(r.error());
    auto it = r->find(m.UID);
    // readRaw gives an empty text for a reply that had a UID but no body, and that counts as gone
    // too.
    if (it == r->end() || it->second.empty()) return base::Fail(errMessageGone);
    *got = std::move(it->second);
    return {};
  });
  if (!st) return base::Fail(st.error());
  // The task gets its own copy, because got is moved out to the caller on the next line.
  track([this, bytes = *got, m] { cacheRaw(bytes, m); });
  return std::move(*got);
}

// Nothing parsed is kept: each call reads the raw message and parses it anew.
base::Result<mime::Parsed> Engine::Parsed(const store::Message& m) {
  auto raw = Raw(m);
  if (!raw) return base::Fail(raw.error());
  return mime::Parse(*raw);
}

// ---- Downloading ----

base::Result<std::map<uint32_t, std::string>> Conn::fetchRaw(const std::vector<uint32_t>& uids,
                                                            const store::Folder& folder) {
  // UID FETCH works on the selected folder, so the selection has to come first.
  if (auto st = selectChecked(*this, folder); !st) return base::Fail(st.error());
  // The temporary pointer from sendRaw lives until the end of this statement and so keeps the
  // command alive while it is read.
  return readRaw(*sendRaw(uids));
}

// Sends the command without waiting for the reply, so a caller may read it later with readRaw.
std::shared_ptr<imap::FetchCommand> Conn::sendRaw(const std::vector<uint32_t>& uids) {
  imap::FetchOptions o;
  o.UID = true;
  o.BodySection.push_back(wholeMessage());
  imap::UIDSet set;
  for (uint32_t u : uids) set.AddNum(u);
  return client().Fetch(set, &o);
}

imap::FetchItemBodySection Conn::wholeMessage() {
  imap::FetchItemBodySection whole;
  // Fetches with BODY.PEEK, which does not set the Seen flag; a background download must not mark
  // mail as read.
  whole.Peek = true;
  return whole;
}

base::Result<std::map<uint32_t, std::string>> Conn::readRaw(imap::FetchCommand& cmd) {
  const imap::FetchItemBodySection whole = wholeMessage();
  std::map<uint32_t, std::string> out;
  std::optional<base::Error> failed;
  // Reads the reply to its end even after a failure, because whatever stays unread would be in the
  // way of the next command's reply.
  while (auto msg = cmd.Next()) {
    uint32_t uid = 0;
    std::string bytes;
    // The server may send UID and body in either order, so both are collected before the entry is
    // stored.
    while (auto item = msg->Next()) {
      if (auto* u = std::get_if<imap::FetchItemDataUID>(&*item)) uid = u->UID;
      auto* sec = std::get_if<imap::FetchItemDataBodySection>(&*item);
      if (!sec || !sec->MatchCommand(whole) || !sec->Literal) continue;
      auto all = sec->Literal->ReadAll();
      if (!all) {
        // Keeps the first failure; later ones are often its consequences.
        if (!failed) failed = all.error();
        continue;
      }
      bytes = std::move(*all);
    }
    // Data without a UID cannot be matched to a request and is dropped.
    if (uid != 0) out[uid] = std::move(bytes);
  }
  // The command's own failure takes precedence over a failed body read.
  auto st = cmd.Close();
  if (!st) return base::Fail(base::Errorf("fetch message: %w", st.error()));
  if (failed) return base::Fail(base::Errorf("fetch message: %w", *failed));
  return out;
}

}  // namespace ostrel::engine
