// Storing mail as the sync engine does (each message parsed, its summary
// and body stored in batches of 100), timed beside a local indexer (notmuch,
// installed by scripts/setup.sh) reading the same messages as a Maildir;
// storing summaries alone; reading conversations back.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/process.h"
#include "mime/html_text.h"
#include "mime/parse.h"
#include "store/store.h"
#include "store_mail.h"
#include "store_raw_mail.h"
#include "../tests/temp_dir.h"

namespace {

using ostrel::store::Message;
using ostrel::store::Store;

// Drives a Store through batched writes and through reads, on generated mail. The mail comes
// either from mailbox, as ready summaries, or from raw files that the MIME parser and fromParsed
// turn into a summary and a body. Summaries must go in first: AddMessages fills in the batch it is
// given, and those filled messages are what the body writes and the thread reads go by. Write
// benchmarks start from an empty database and pause the benchmark clock around set-up, with a
// steady clock of their own for the phases; the read benchmarks share one store that filled()
// makes on first use.
constexpr int kBatch = 100;

// A mailbox that looks like real mail: conversations of a few messages,
// replies carrying References and "Re:" subjects, a few hundred people.
std::vector<Message> mailbox(int64_t account, int64_t folder, int n) {
  // The seed is fixed, so each run stores the same mailbox. Adding, dropping or moving a draw
  // changes all the mail after it.
  std::mt19937 rng(42);
  std::vector<Message> out;
  out.reserve(static_cast<size_t>(n));
  int64_t start = 1'600'000'000;
  // Positions in out of the messages that opened a conversation, oldest first.
  std::vector<int> roots;
  for (int i = 0; i < n; ++i) {
    Message m;
    m.AccountID = account;
    m.FolderID = folder;
    m.UID = static_cast<uint32_t>(i + 1);
    fillEnvelope(m, rng, i, start);
    m.Seen = rng() % 3 != 0;
    m.Snippet = "Hola, te escribo por lo del proyecto número " + std::to_string(i);
    // The first message finds roots empty and always opens a conversation; after that about half
    // are replies.
    if (!roots.empty() && rng() % 2 == 0) {
      int root = roots[rng() % roots.size()];
      m.Subject = "Re: Proyecto " + std::to_string(root);
      // A root is always an earlier position, so out already holds it. Replies name the opener and
      // not each other, which keeps the conversations one level deep.
      m.InReplyTo = out[static_cast<size_t>(root)].MessageID;
      m.References = {out[static_cast<size_t>(root)].MessageID};
    } else {
      m.Subject = "Proyecto " + std::to_string(i);
      roots.push_back(i);
      // Only the latest 200 openers can still be answered, so replies stay fairly near their
      // conversation in time.
      if (roots.size() > 200) roots.erase(roots.begin());
    }
    out.push_back(std::move(m));
  }
  return out;
}

// An open store with its one account and inbox. Members are destroyed in reverse order, so the
// store goes before the directory that holds its files. Only filled() puts anything in threads.
struct Opened {
  ostrel::testing::TempDir dir{"ostrel-bench"};
  std::unique_ptr<Store> store;
  int64_t account = 0, folder = 0;
  std::vector<int64_t> threads;  // of the stored messages, one entry per message
};

std::unique_ptr<Opened> openFresh() {
  auto o = std::make_unique<Opened>();
  auto s = Store::Open((o->dir.path() / "mail.db").string());
  if (!s) std::abort();
  o->store = std::move(*s);
  ostrel::store::Account a;
  a.Email = "me@example.com";
  a.IMAP = {"imap.example.com", 993, "tls"};
  a.SMTP = {"smtp.example.com", 465, "tls"};
  o->account = *o->store->SaveAccount(a);
  ostrel::store::Folder inbox;
  inbox.Path = "INBOX";
  inbox.Name = "INBOX";
  inbox.Role = "inbox";
  o->folder = o->store->SyncFolders(o->account, {inbox})->front().ID;
  return o;
}

// Looks at the directory's own files and not below it. That takes in the files SQLite keeps beside
// mail.db but leaves out the Maildir that BM_StoreMail puts in the same directory.
uintmax_t dbBytes(const std::filesystem::path& dir) {
  uintmax_t total = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.is_regular_file()) total += e.file_size();
  }
  return total;
}

std::string readFile(const std::filesystem::path& p) {
  // The buffer has the file's full size from the start, and a read that brings fewer bytes aborts,
  // so a message is never parsed cut short.
  std::string out(std::filesystem::file_size(p), '\0');
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f || std::fread(out.data(), 1, out.size(), f) != out.size()) std::abort();
  std::fclose(f);
  return out;
}

// The summary and body of a parsed message, as the engine builds them.
void fromParsed(ostrel::mime::Parsed& p, size_t size, Message& m, ostrel::store::Body& b) {
  // An empty id stays empty instead of becoming "<>", which would look like a real Message-ID:
  // "a@b" gives "<a@b>".
  auto bracket = [](const std::string& id) { return id.empty() ? id : "<" + id + ">"; };
  m.MessageID = bracket(p.MessageID);
  m.InReplyTo = bracket(p.InReplyTo);
  for (const std::string& r : p.References) m.References.push_back(bracket(r));
  m.Subject = p.Subject;
  // A summary has one sender, so further From addresses are dropped; with none, the field keeps
  // its default.
  if (!p.From.empty()) m.From = p.From.front();
  m.To = p.To;
  m.Cc = p.Cc;
  m.Date = p.Date;
  m.Size = static_cast<int64_t>(size);
  m.Seen = true;
  // The snippet and the attachment flag have to be worked out here, before Text, HTML and Parts
  // are moved into the body below.
  m.Snippet = ostrel::mime::Snippet(p.Text, p.HTML, 200);
  // One part that is not inline is enough to set the flag.
  for (const auto& part : p.Parts) m.HasAttachments = m.HasAttachments || !part.Inline;
  b.Text = std::move(p.Text);
  b.HTML = std::move(p.HTML);
  b.Parts = std::move(p.Parts);
  // The body keeps the description of each part, without its bytes.
  for (auto& part : b.Parts) part.Data.clear();
  b.ListUnsubscribe = p.ListUnsubscribe;
  b.Encrypted = p.Encrypted;
  b.Signed = p.Signed;
  b.ReplyTo = p.ReplyTo;
  b.Bcc = p.Bcc;
}

// Goes into subdirectories, unlike dbBytes, because notmuch keeps its database in a tree under
// .notmuch.
uintmax_t treeBytes(const std::filesystem::path& dir) {
  uintmax_t total = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) total += e.file_size();
  }
  return total;
}

// Seconds that "notmuch new" takes to index the Maildir from nothing.
double notmuchNew(const std::filesystem::path& maildir, const std::filesystem::path& work) {
  auto config = work / "notmuch-config";
  {
    // The inner block closes the file, and so flushes it, before notmuch starts and reads it.
    std::ofstream f(config);
    f << "[database]\npath=" << maildir.string() << "\n[user]\nname=Yo\nprimary_email=me@example.com\n"
      << "[new]\ntags=unread;inbox;\nignore=\n[search]\nexclude_tags=\n[maildir]\nsynchronize_flags=true\n";
  }
  // getenv returns null when PATH is unset, and a std::string can't be made from null, hence the
  // second choice.
  auto program = ostrel::base::LookPath("notmuch", std::getenv("PATH") ? std::getenv("PATH") : "");
  if (!program) {
    std::fprintf(stderr, "notmuch is missing: run scripts/setup.sh\n");
    std::abort();
  }
  ostrel::base::ProcessOptions o;
  o.Program = *program;
  // Naming the configuration keeps the user's own notmuch settings and mail out of the run.
  o.Args = {"--config=" + config.string(), "new", "--quiet"};
  auto t0 = std::chrono::steady_clock::now();
  auto r = ostrel::base::RunProcess(ostrel::base::Context::Background(), o);
  // Covers the whole life of the process, its start included.
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!r || !r->Success()) {
    std::fprintf(stderr, "notmuch new failed: %s\n", r ? r->Stderr.c_str() : r.error().Text().c_str());
    std::abort();
  }
  return secs;
}

// N generated messages stored with their bodies, the way the engine stores
// fetched mail (summaries in batches of 100, bodies in batches of the
// second argument: 10 is what one offline download step brings; with the
// third, each batch of bodies newest first, as the offline download hands
// them); then notmuch on the same files. The time is the store's.
void BM_StoreMail(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const size_t perBatch = static_cast<size_t>(state.range(1));
  const bool newestFirst = state.range(2) != 0;
  double ours = 0, theirs = 0, tail = 0, bodies = 0, adds = 0;
  uintmax_t ourBytes = 0, theirBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto o = openFresh();
    auto maildir = o->dir.path() / "Maildir";
    auto files = rawmail::writeMaildir(maildir, n, 42);
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    auto tailFrom = t0;
    std::chrono::steady_clock::duration inBodies{}, inAdd{};
    for (int at = 0; at < n; at += kBatch) {
      // The last tenth is caught only if its start falls on a batch boundary, so n - n/10 must be
      // a multiple of kBatch: 20,000 gives 18,000. Otherwise tailFrom stays at the start of the
      // run.
      if (at == n - n / 10) tailFrom = std::chrono::steady_clock::now();
      int end = std::min(n, at + kBatch);
      // batch and bodyBatch run in parallel: position i - at in both belongs to message i.
      std::vector<Message> batch(static_cast<size_t>(end - at));
      std::vector<ostrel::store::Body> bodyBatch(batch.size());
      for (int i = at; i < end; ++i) {
        // Reading and parsing are inside the timed part, since notmuch has to read and parse the
        // same files too. They count in neither inAdd nor inBodies, so the two shares add up to
        // less than 100%.
        std::string raw = readFile(files[static_cast<size_t>(i)]);
        auto parsed = ostrel::mime::Parse(raw);
        if (!parsed) std::abort();
        Message& m = batch[static_cast<size_t>(i - at)];
        m.AccountID = o->account;
        m.FolderID = o->folder;
        m.UID = static_cast<uint32_t>(i + 1);
        fromParsed(*parsed, raw.size(), m, bodyBatch[static_cast<size_t>(i - at)]);
      }
      auto a0 = std::chrono::steady_clock::now();
      if (!o->store->AddMessages(batch)) std::abort();
      auto b0 = std::chrono::steady_clock::now();
      inAdd += b0 - a0;
      // With perBatch 10, a batch of 100 is saved in ten calls; with 100, in one.
      for (size_t from = 0; from < batch.size(); from += perBatch) {
        size_t to = std::min(batch.size(), from + perBatch);
        // Copied only now, after AddMessages, so that the messages carry what it filled in. The
        // bodies are not needed again and are moved.
        std::vector<Message> msgs(batch.begin() + static_cast<std::ptrdiff_t>(from),
                                  batch.begin() + static_cast<std::ptrdiff_t>(to));
        std::vector<ostrel::store::Body> round(
            std::make_move_iterator(bodyBatch.begin() + static_cast<std::ptrdiff_t>(from)),
            std::make_move_iterator(bodyBatch.begin() + static_cast<std::ptrdiff_t>(to)));
        // Both vectors are turned round together, because a body belongs to the message at the
        // same position.
        if (newestFirst) {
          std::reverse(msgs.begin(), msgs.end());
          std::reverse(round.begin(), round.end());
        }
        if (!o->store->SaveBodiesOf(msgs, std::move(round))) std::abort();
      }
      inBodies += std::chrono::steady_clock::now() - b0;
    }
    auto t1 = std::chrono::steady_clock::now();
    state.PauseTiming();
    ours = std::chrono::duration<double>(t1 - t0).count();
    tail = std::chrono::duration<double>(t1 - tailFrom).count();
    bodies = std::chrono::duration<double>(inBodies).count();
    adds = std::chrono::duration<double>(inAdd).count();
    // Measured while the store is still open, and before notmuch's configuration file is written
    // into the same directory.
    ourBytes = dbBytes(o->dir.path());
    // The store is closed first, so that it does no work of its own while notmuch is timed.
    o->store.reset();
    theirs = notmuchNew(maildir, o->dir.path());
    theirBytes = treeBytes(maildir / ".notmuch");
    o.reset();
    state.ResumeTiming();
  }
  state.counters["messages/s"] = n / ours;
  state.counters["last_tenth_messages/s"] = (n / 10) / tail;
  state.counters["body_share_%"] = 100 * bodies / ours;
  state.counters["summary_share_%"] = 100 * adds / ours;
  state.counters["notmuch_messages/s"] = n / theirs;
  // Above 1 the store is the faster: 10 s for the store and 20 s for notmuch give 2.
  state.counters["ratio_to_notmuch"] = theirs / ours;
  state.counters["db_bytes"] = static_cast<double>(ourBytes);
  state.counters["notmuch_db_bytes"] = static_cast<double>(theirBytes);
}
// The second run differs from the first only in size, the third only in bodies per batch and the
// fourth only in order, so each can be read against the first. Wall time is used, as work done on
// other threads would not show in this thread's processor time.
BENCHMARK(BM_StoreMail)
    ->ArgNames({"messages", "bodies_per_batch", "newest_first"})
    ->Args({20000, 100, 0})
    ->Args({100000, 100, 0})
    ->Args({20000, 10, 0})
    ->Args({20000, 100, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// n generated messages as a first sync stores them: the summaries (with a
// preview for the newest 2,000 only, as the engine asks) and the bodies that
// follow them.
std::pair<std::vector<Message>, std::vector<ostrel::store::Fetched>> firstSyncMail(const Opened& o, int n) {
  constexpr int kPreviews = 2000;
  auto files = rawmail::writeMaildir(o.dir.path() / "Maildir", n, 42);
  std::vector<Message> all(static_cast<size_t>(n));
  std::vector<ostrel::store::Fetched> fetched(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::string raw = readFile(files[static_cast<size_t>(i)]);
    auto parsed = ostrel::mime::Parse(raw);
    if (!parsed) std::abort();
    Message& m = all[static_cast<size_t>(i)];
    m.AccountID = o.account;
    m.FolderID = o.folder;
    m.UID = static_cast<uint32_t>(i + 1);
    ostrel::store::Body b;
    fromParsed(*parsed, raw.size(), m, b);
    ostrel::store::Fetched& f = fetched[static_cast<size_t>(i)];
    // The full snippet is copied before older summaries lose theirs below, and the search text is
    // made before the body is moved away.
    f.Snippet = m.Snippet;
    f.Search = ostrel::mime::SearchText(b.Text, b.HTML);
    f.Body = std::move(b);
    // With n = 10,000 the first 8,000 summaries lose their preview. With 2,000 or fewer the bound
    // is not above zero and all keep it.
    if (i < n - kPreviews) m.Snippet.clear();
  }
  std::filesystem::remove_all(o.dir.path() / "Maildir");
  // The two vectors match by position. Msg is still unset in the second: the caller has to fill it
  // from the batch once AddMessages has run.
  return {std::move(all), std::move(fetched)};
}

// The store's writes in a first sync, as the engine makes them: every
// summary first (batches of 100, the newest 2,000 with a preview), then the
// bodies newest first in rounds (of 600 at most, the engine's bound; of 150,
// about what its saver takes at once in a sync) through SaveFetched, each parsed
// with its preview and search text made beforehand (the engine does that
// beside the writer). The time is the writer's alone.
void BM_FirstSyncWrites(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const size_t kRound = static_cast<size_t>(state.range(1));
  double summaries = 0, bodies = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto o = openFresh();
    auto [all, fetched] = firstSyncMail(*o, n);
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    for (int at = 0; at < n; at += kBatch) {
      std::vector<Message> batch(all.begin() + at, all.begin() + std::min(n, at + kBatch));
      if (!o->store->AddMessages(batch)) std::abort();
      // Hands the stored message, as AddMessages left it, to the body waiting at the same
      // position; SaveFetched needs it there.
      for (size_t i = 0; i < batch.size(); ++i) fetched[static_cast<size_t>(at) + i].Msg = batch[i];
    }
    auto t1 = std::chrono::steady_clock::now();
    for (size_t end = fetched.size(); end > 0;) {
      // The sizes are unsigned, so the last round is cut at 0 instead of wrapping. For 10,000
      // messages in rounds of 600 there are 16 full rounds, from 9,400 downwards, and a last one
      // of 400.
      size_t from = end > kRound ? end - kRound : 0;
      std::vector<ostrel::store::Fetched> round(std::make_move_iterator(fetched.begin() + static_cast<std::ptrdiff_t>(from)),
                                                std::make_move_iterator(fetched.begin() + static_cast<std::ptrdiff_t>(end)));
      std::reverse(round.begin(), round.end());
      auto saved = o->store->SaveFetched(round);
      // The result has a flag for each message. The count of true ones must equal the round, so a
      // single body not stored ends the run instead of making it look faster.
      if (!saved || std::count(saved->begin(), saved->end(), true) != static_cast<std::ptrdiff_t>(round.size())) {
        std::abort();
      }
      end = from;
    }
    auto t2 = std::chrono::steady_clock::now();
    state.PauseTiming();
    summaries = std::chrono::duration<double>(t1 - t0).count();
    bodies = std::chrono::duration<double>(t2 - t1).count();
    o.reset();
    state.ResumeTiming();
  }
  state.counters["summaries_s"] = summaries;
  state.counters["bodies_s"] = bodies;
  state.counters["us/summary"] = 1e6 * summaries / n;
  state.counters["us/body"] = 1e6 * bodies / n;
}
BENCHMARK(BM_FirstSyncWrites)
    ->ArgNames({"messages", "round"})
    ->Args({10000, 600})
    ->Args({10000, 150})
    ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The full-text index's share of a first sync, apart from the rest of the
// store: what the writes above put into the index, written again into a bare
// table declared as the store declares its own, on a connection set up as the
// writer's. "first_sync": as the sync writes it, summaries with their previews
// in transactions of 100, then each body replacing its row's preview, newest
// rounds first. "once": each row written once, with its body, in one
// transaction, the least this index can cost for the same words.
struct IndexRow {
  int64_t id = 0;
  std::string subject, sender, recipients, snippet, body, attachments;
};

void sqlOrAbort(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, err ? err : "?");
    std::abort();
  }
}

std::string columnText(sqlite3_stmt* st, int i) {
  // The text is asked for before its length, because the call may convert the value and
  // sqlite3_column_bytes then gives the length of the result. SQL NULL comes back as a null
  // pointer and becomes an empty string.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, i))) : std::string();
}

// Reads back what a store put into its index, plus the preview that the body has since replaced
// there. The rows come in id order, which BM_IndexAlone relies on for its batches and rounds.
std::vector<IndexRow> indexRowsOf(const std::filesystem::path& db) {
  sqlite3* c = nullptr;
  if (sqlite3_open_v2(db.string().c_str(), &c, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
  sqlite3_stmt* st = nullptr;
  // The columns must keep the order of IndexRow's fields, since each row is built by position.
  if (sqlite3_prepare_v2(c,
                         "SELECT f.rowid, f.subject, f.sender, f.recipients, m.snippet, f.body, f.attachments "
                         "FROM messages_fts f JOIN messages m ON m.id = f.rowid ORDER BY f.rowid",
                         -1, &st, nullptr) != SQLITE_OK) {
    std::abort();
  }
  std::vector<IndexRow> out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    out.push_back({sqlite3_column_int64(st, 0), columnText(st, 1), columnText(st, 2), columnText(st, 3),
                   columnText(st, 4), columnText(st, 5), columnText(st, 6)});
  }
  // sqlite3_close refuses a connection that still has open statements, so the statement goes
  // first.
  sqlite3_finalize(st);
  sqlite3_close(c);
  return out;
}

void BM_IndexAlone(benchmark::State& state, bool once) {
  const int n = static_cast<int>(state.range(0));
  // For 10,000 rows this makes 34 transactions of bodies, the last with 100.
  constexpr size_t kRound = 300;
  std::vector<IndexRow> rows;
  {
    // A real store is filled once, outside the timed loop, just to learn which words it indexes.
    // The order of writing does not matter here, so all the bodies go in with one call.
    auto o = openFresh();
    auto [all, fetched] = firstSyncMail(*o, n);
    for (int at = 0; at < n; at += kBatch) {
      std::vector<Message> batch(all.begin() + at, all.begin() + std::min(n, at + kBatch));
      if (!o->store->AddMessages(batch)) std::abort();
      for (size_t i = 0; i < batch.size(); ++i) fetched[static_cast<size_t>(at) + i].Msg = batch[i];
    }
    if (!o->store->SaveFetched(fetched)) std::abort();
    o->store.reset();
    rows = indexRowsOf(o->dir.path() / "mail.db");
  }
  double ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ostrel::testing::TempDir dir{"ostrel-bench-index"};
    sqlite3* db = nullptr;
    if (sqlite3_open((dir.path() / "index.db").string().c_str(), &db) != SQLITE_OK) std::abort();
    // A negative cache_size counts KiB, so this is 256 MiB. wal_autocheckpoint counts pages:
    // 16,384 of them are 64 MiB at 4 KiB a page. The table needs the same tokenizer and prefix
    // options as the store's, or the two costs can't be compared.
    for (const char* p : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL", "PRAGMA cache_size = -262144",
                          "PRAGMA wal_autocheckpoint = 16384",
                          "CREATE VIRTUAL TABLE messages_fts USING fts5(subject, sender, recipients, body, attachments, "
                          "tokenize = 'unicode61 remove_diacritics 2', prefix = '2 3')"}) {
      sqlOrAbort(db, p);
    }
    sqlite3_stmt* ins = nullptr;
    sqlite3_stmt* upd = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO messages_fts(rowid, subject, sender, recipients, body, attachments) VALUES(?, ?, ?, ?, ?, ?)",
                       -1, &ins, nullptr);
    sqlite3_prepare_v2(db, "UPDATE messages_fts SET body = ?, attachments = ? WHERE rowid = ?", -1, &upd, nullptr);
    // Without a body, the preview goes into the body column and attachments stay empty, as in a
    // summary whose body has not arrived.
    auto insert = [&](const IndexRow& r, bool withBody) {
      sqlite3_bind_int64(ins, 1, r.id);
      sqlite3_bind_text(ins, 2, r.subject.data(), static_cast<int>(r.subject.size()), SQLITE_STATIC);
      sqlite3_bind_text(ins, 3, r.sender.data(), static_cast<int>(r.sender.size()), SQLITE_STATIC);
      sqlite3_bind_text(ins, 4, r.recipients.data(), static_cast<int>(r.recipients.size()), SQLITE_STATIC);
      // A reference and not a copy: SQLITE_STATIC makes SQLite use the caller's bytes, which must
      // stay in place until the step is done. They belong to rows, which outlives the loop.
      const std::string& body = withBody ? r.body : r.snippet;
      sqlite3_bind_text(ins, 5, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
      sqlite3_bind_text(ins, 6, withBody ? r.attachments.data() : "", withBody ? static_cast<int>(r.attachments.size()) : 0,
                        SQLITE_STATIC);
      if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
      // A statement that has run must be reset before new values can be bound to it.
      sqlite3_reset(ins);
    };
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    if (once) {
      sqlOrAbort(db, "BEGIN");
      for (const IndexRow& r : rows) insert(r, true);
      sqlOrAbort(db, "COMMIT");
    } else {
      for (size_t at = 0; at < rows.size(); at += kBatch) {
        sqlOrAbort(db, "BEGIN");
        for (size_t i = at; i < std::min(rows.size(), at + kBatch); ++i) insert(rows[i], false);
        sqlOrAbort(db, "COMMIT");
      }
      // Bodies come newest first; within a round the rows go in id order, as
      // the store writes them (a lower id than the one before makes FTS5
      // flush what it holds).
      for (size_t end = rows.size(); end > 0;) {
        size_t from = end > kRound ? end - kRound : 0;
        sqlOrAbort(db, "BEGIN");
        for (size_t i = from; i < end; ++i) {
          const IndexRow& r = rows[i];
          // Subject, sender and recipients stay as they are. FTS5 still has to take the old row's
          // words out of its index before adding the new, work that "once" does not have.
          sqlite3_bind_text(upd, 1, r.body.data(), static_cast<int>(r.body.size()), SQLITE_STATIC);
          sqlite3_bind_text(upd, 2, r.attachments.data(), static_cast<int>(r.attachments.size()), SQLITE_STATIC);
          sqlite3_bind_int64(upd, 3, r.id);
          if (sqlite3_step(upd) != SQLITE_DONE) std::abort();
          sqlite3_reset(upd);
        }
        sqlOrAbort(db, "COMMIT");
        end = from;
      }
    }
    // Ends after the last COMMIT; finalizing and closing are not counted.
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    sqlite3_finalize(ins);
    sqlite3_finalize(upd);
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.counters["index_ms"] = ms;
  state.counters["us/message"] = 1e3 * ms / n;
}
// The last argument becomes the once parameter. A repetition runs the whole function again, the
// filling of the source store included.
BENCHMARK_CAPTURE(BM_IndexAlone, first_sync, false)
    ->ArgNames({"messages"})->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_IndexAlone, once, true)
    ->ArgNames({"messages"})->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

void BM_AddMessages(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  uintmax_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto o = openFresh();
    auto all = mailbox(o->account, o->folder, n);
    state.ResumeTiming();
    for (int at = 0; at < n; at += kBatch) {
      std::vector<Message> batch(all.begin() + at, all.begin() + std::min(n, at + kBatch));
      if (!o->store->AddMessages(batch)) std::abort();
    }
    state.PauseTiming();
    bytes = dbBytes(o->dir.path());
    o.reset();
    state.ResumeTiming();
  }
  // kIsRate divides by the elapsed time, so the total over all iterations is passed.
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["db_bytes"] = static_cast<double>(bytes);
  state.counters["bytes/message"] = static_cast<double>(bytes) / n;
}
BENCHMARK(BM_AddMessages)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A filled store shared by the read benchmarks.
Opened& filled() {
  // A function's static is set up once, and other threads wait for it, so the four threads of
  // BM_ThreadParallel can call this at the same time. The store then lives until the program ends.
  static std::unique_ptr<Opened> o = [] {
    auto x = openFresh();
    auto all = mailbox(x->account, x->folder, 100000);
    for (size_t at = 0; at < all.size(); at += kBatch) {
      std::vector<Message> batch(all.begin() + static_cast<std::ptrdiff_t>(at),
                                 all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + kBatch)));
      if (!x->store->AddMessages(batch)) std::abort();
      // Read from the batch after AddMessages, which has filled in the ThreadID.
      for (auto& m : batch) x->threads.push_back(m.ThreadID);
    }
    return x;
  }();
  return *o;
}

void BM_Thread(benchmark::State& state) {
  Opened& o = filled();
  std::mt19937 rng(7);
  size_t rows = 0;
  for (auto _ : state) {
    // threads has an entry per message, so a conversation of five is drawn five times as often as
    // a single message, and rows/read lies above the plain mean length.
    auto t = o.store->Thread(o.threads[rng() % o.threads.size()]);
    if (!t) std::abort();
    rows += t->size();
    benchmark::DoNotOptimize(t);
  }
  state.counters["rows/read"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Thread)->Unit(benchmark::kMicrosecond);

void BM_Folders(benchmark::State& state) {
  Opened& o = filled();
  for (auto _ : state) {
    auto f = o.store->Folders(0);
    if (!f) std::abort();
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_Folders)->Unit(benchmark::kMicrosecond);

// The inbox was filled with UIDs 1 to 100,000, so one read is long enough to report in
// milliseconds.
void BM_UIDs(benchmark::State& state) {
  Opened& o = filled();
  for (auto _ : state) {
    auto u = o.store->UIDs(o.folder);
    if (!u) std::abort();
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_UIDs)->Unit(benchmark::kMillisecond);

// Four threads reading conversations at once, over the reader pool.
void BM_ThreadParallel(benchmark::State& state) {
  Opened& o = filled();
  // Each thread has its own seed, so the threads don't all ask for the same conversations in the
  // same order.
  std::mt19937 rng(static_cast<unsigned>(state.thread_index()));
  for (auto _ : state) {
    auto t = o.store->Thread(o.threads[rng() % o.threads.size()]);
    if (!t) std::abort();
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_ThreadParallel)->Threads(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
