// The list queries a user waits on, over a store of 100,000 messages built
// once: the first inbox page, the sidebar counters and word searches with
// fragments (a word in every subject, a word in about a third of the mail,
// a rare one and a phrase).
// Each reports the median of its repetitions; the store's file size is
// reported with the first page. The store is measured as a client has it
// once its writer has been idle a moment after taking in the mail: with
// the search index merged by the store itself (Store::IndexMerged).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/context.h"
#include "store/store.h"
#include "store_mail.h"
#include "../tests/temp_dir.h"

namespace {

using ostrel::base::Context;
using ostrel::store::Message;
using ostrel::store::Store;

constexpr int kMessages = 100000;
constexpr int kBodies = 20000;  // the newest ones, as after an offline download of recent mail

// OSTREL_BENCH_DIR names a folder to build the store in and keep, and to
// reuse when it already holds one (for looking at query plans).
struct BenchDir {
  explicit BenchDir(const std::string& suffix) {
    if (const char* keep = std::getenv("OSTREL_BENCH_DIR")) {
      path = keep + suffix;
      std::filesystem::create_directories(path);
      kept = true;
      return;
    }
    temp.emplace("ostrel-bench");
    path = temp->path();
  }
  std::optional<ostrel::testing::TempDir> temp;
  std::filesystem::path path;
  bool kept = false;
};

const std::vector<std::string> kWords = {
    "presupuesto", "reunión",  "factura",  "entrega", "cliente", "contrato", "revisión", "calendario", "viaje",
    "informe",     "pedido",   "equipo",   "oficina", "precio",  "pago",     "semana",   "servidor",   "copia",
    "documento",   "borrador", "consulta", "plazo",   "lunes",   "martes",   "agenda",   "propuesta",  "datos"};

struct Built {
  explicit Built(const std::string& suffix) : dir(suffix) {}
  BenchDir dir;
  std::unique_ptr<Store> store;
  uintmax_t bytes = 0;
};

std::string sentence(std::mt19937& rng, int words) {
  std::string out;
  for (int i = 0; i < words; ++i) {
    if (i) out += ' ';
    out += kWords[rng() % kWords.size()];
  }
  return out;
}

// newestFirst: the batches are stored from the newest down, as a first
// sync stores mail, so that row ids run against dates.
std::unique_ptr<Built> build(bool newestFirst) {
  auto x = std::make_unique<Built>(newestFirst ? "-newest-first" : "");
  bool reuse = x->dir.kept && std::filesystem::exists(x->dir.path / "mail.db");
  auto s = Store::Open((x->dir.path / "mail.db").string());
  if (!s) std::abort();
  x->store = std::move(*s);
  Store& st = *x->store;
  if (reuse) {
    if (!st.IndexMerged(Context::Background())) std::abort();
    for (auto& e : std::filesystem::directory_iterator(x->dir.path)) x->bytes += e.file_size();
    return x;
  }
  ostrel::store::Account a;
  a.Email = "me@example.com";
  a.IMAP = {"imap.example.com", 993, "tls"};
  a.SMTP = {"smtp.example.com", 465, "tls"};
  int64_t acct = *st.SaveAccount(a);
  std::vector<ostrel::store::Folder> folders;
  for (auto [path, role] : std::vector<std::pair<std::string, std::string>>{
           {"INBOX", "inbox"}, {"Sent", "sent"}, {"Archive", "archive"}, {"Junk", "junk"},
           {"Trash", "trash"}, {"Drafts", "drafts"}, {"[Gmail]/All", "all"}}) {
    ostrel::store::Folder f;
    f.Path = path;
    f.Name = path;
    f.Role = role;
    folders.push_back(f);
  }
  auto got = st.SyncFolders(acct, folders);
  if (!got) std::abort();
  std::map<std::string, int64_t> id;
  for (auto& f : *got) id[f.Role] = f.ID;

  std::mt19937 rng(42);
  std::vector<Message> all;
  std::vector<int> roots;
  std::map<int64_t, uint32_t> uids;
  int64_t start = 1'700'000'000;
  for (int i = 0; static_cast<int>(all.size()) < kMessages; ++i) {
    Message m;
    m.AccountID = acct;
    unsigned where = rng() % 100;
    std::string role = where < 78 ? "inbox" : where < 88 ? "sent" : where < 96 ? "archive" : where < 98 ? "junk" : "trash";
    m.FolderID = id[role];
    m.UID = ++uids[m.FolderID];
    fillEnvelope(m, rng, i, start);
    // Most mail has been read; unread mail gathers among the newest.
    m.Seen = i < kMessages - 3000 ? rng() % 100 != 0 : rng() % 3 != 0;
    m.Flagged = rng() % 50 == 0;
    m.Snippet = "Hola, te escribo por lo del proyecto: " + sentence(rng, 8);
    if (!roots.empty() && rng() % 2 == 0) {
      int root = roots[rng() % roots.size()];
      m.Subject = "Re: Proyecto " + std::to_string(root) + " " + kWords[static_cast<size_t>(root) % kWords.size()];
      m.InReplyTo = "<" + std::to_string(root) + "@ref>";
    } else {
      m.Subject = "Proyecto " + std::to_string(i) + " " + kWords[static_cast<size_t>(i) % kWords.size()];
      roots.push_back(i);
      if (roots.size() > 200) roots.erase(roots.begin());
    }
    all.push_back(m);
    // One message in eight is filed again in the all-mail folder.
    if (role == "inbox" && rng() % 8 == 0 && static_cast<int>(all.size()) < kMessages) {
      Message copy = m;
      copy.FolderID = id["all"];
      copy.UID = ++uids[copy.FolderID];
      all.push_back(copy);
    }
  }
  const size_t batches = (all.size() + 99) / 100;
  for (size_t i = 0; i < batches; ++i) {
    size_t at = 100 * (newestFirst ? batches - 1 - i : i);
    std::vector<Message> batch(all.begin() + static_cast<std::ptrdiff_t>(at),
                               all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + 100)));
    if (!st.AddMessages(batch)) std::abort();
    for (size_t k = 0; k < batch.size(); ++k) all[at + k].ID = batch[k].ID;
  }
  std::vector<ostrel::store::Body> bodies;
  for (size_t k = all.size() - kBodies; k < all.size(); ++k) {
    ostrel::store::Body body;
    body.MessageID = all[k].ID;
    body.Text = "Hola:\n\n" + sentence(rng, 60) + ".\n\n" + sentence(rng, 40) + ".\n\nUn saludo.";
    if (rng() % 10 == 0) body.Parts = {{"2", "documento " + kWords[rng() % kWords.size()] + ".pdf", "application/pdf", "", false, 50000, ""}};
    bodies.push_back(std::move(body));
    if (bodies.size() == 100 || k + 1 == all.size()) {
      if (!st.SaveBodies(bodies)) std::abort();
      bodies.clear();
    }
  }
  ostrel::store::Filter f1;
  f1.Name = "Equipo";
  f1.Conditions = {{"to", "team1"}};
  ostrel::store::Filter f2;
  f2.Name = "Personas";
  f2.Conditions = {{"from", "persona 12"}, {"subject", "factura"}};
  if (!st.SaveFilter(f1) || !st.SaveFilter(f2)) std::abort();
  // As after a sync: the server's counts are known.
  for (auto& f : *got) {
    auto n = st.CountUIDs(f.ID);
    if (!st.SetFolderState(f.ID, 1, static_cast<uint32_t>(*n + 1), 0, *n)) std::abort();
    if (!st.SetFolderUnseen(f.ID, 10)) std::abort();
  }
  if (!st.IndexMerged(Context::Background())) std::abort();
  for (auto& e : std::filesystem::directory_iterator(x->dir.path)) x->bytes += e.file_size();
  return x;
}

Built& built() {
  static std::unique_ptr<Built> b = build(false);
  return *b;
}

Built& builtNewestFirst() {
  static std::unique_ptr<Built> b = build(true);
  return *b;
}

void BM_InboxFirstPage(benchmark::State& state) {
  Built& b = built();
  ostrel::store::View v;
  v.Kind = "role";
  v.Role = "inbox";
  for (auto _ : state) {
    auto t = b.store->Threads(Context::Background(), v, 50);
    if (!t || t->size() != 50) std::abort();
    benchmark::DoNotOptimize(t);
  }
  state.counters["db_bytes"] = static_cast<double>(b.bytes);
}

void BM_Counts(benchmark::State& state) {
  Built& b = built();
  for (auto _ : state) {
    auto c = b.store->Counts();
    if (!c) std::abort();
    benchmark::DoNotOptimize(c);
  }
}

// The counters with a fifth of the mail unread (rows are numbered from 1
// in a fresh store); the flags are put back afterwards.
void BM_CountsManyUnread(benchmark::State& state) {
  Built& b = built();
  std::vector<int64_t> ids;
  for (int64_t id = 5; id <= kMessages; id += 5) ids.push_back(id);
  auto before = b.store->Messages(ids);
  if (!before || !b.store->SetFlag(ids, "seen", false)) std::abort();
  for (auto _ : state) {
    auto c = b.store->Counts();
    if (!c) std::abort();
    benchmark::DoNotOptimize(c);
  }
  std::vector<int64_t> seen;
  for (const Message& m : *before) {
    if (m.Seen) seen.push_back(m.ID);
  }
  if (!b.store->SetFlag(seen, "seen", true)) std::abort();
}

// The explore view's word search: ranked conversations and their fragments.
void BM_WordSearch(benchmark::State& state, const std::string& text) {
  Built& b = built();
  size_t hits = 0;
  for (auto _ : state) {
    auto h = b.store->ExploreText(Context::Background(), text, 40, {});
    if (!h) std::abort();
    hits = h->size();
    benchmark::DoNotOptimize(h);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

// The mailbox search: the best three, the first page, fragments for it and
// the conversation count. The count's layout of the rows is held from the
// broad searches run before (a client holds it from its first count of a
// word in much of the mail); a store just opened counts a phrase without
// it (BM_MailboxSearchStep/broad_first_count times reading it).
void BM_MailboxSearch(benchmark::State& state, const std::string& text) {
  Built& b = built();
  int64_t threads = 0;
  ostrel::store::View v;
  v.Kind = "role";
  v.Role = "inbox";
  v.Query = text;
  for (auto _ : state) {
    auto top = b.store->TopThreads(Context::Background(), v, 3);
    auto page = b.store->Threads(Context::Background(), v, 50);
    if (!top || !page) std::abort();
    std::vector<int64_t> ids;
    for (auto& t : *page) ids.push_back(t.Latest.ID);
    auto f = b.store->SearchFragments(Context::Background(), ids, text);
    auto n = b.store->CountThreads(Context::Background(), v);
    if (!f || !n) std::abort();
    benchmark::DoNotOptimize(f);
    threads = *n;
  }
  state.counters["threads"] = static_cast<double>(threads);
}

// The calls of a mailbox search one by one, with the conversation count the
// list shows beside them, to see where the time goes.
// LongPage: the page of 1000 conversations the list asks for. The count
// keeps the layout of the rows between searches: CountAfterMail is the
// count once a message has come in since the last one (and the one before
// it has gone), FirstCount the first count of a store just opened, which
// reads the layout whole. TopAfterMail: the best three once a new message
// has come in, the newest by date and the highest id (on the store filled
// newest first, as after a sync, the ids below it then run against dates).
enum class Step { Top, Page, LongPage, Fragments, Count, CountAfterMail, FirstCount, TopAfterMail };

// A new message in the inbox, dated after all the others.
Message newMail(Store& s, uint32_t uid) {
  auto folders = s.Folders(0);
  if (!folders) std::abort();
  Message m;
  for (auto& f : *folders) {
    if (f.Role == "inbox") m.FolderID = f.ID;
  }
  m.AccountID = folders->front().AccountID;
  m.UID = uid;
  m.MessageID = "<new" + std::to_string(m.UID) + "@bench>";
  m.Subject = "Proyecto nuevo informe";
  m.Seen = true;
  m.Date = ostrel::base::Time::Unix(1'800'000'000);
  return m;
}

void searchStep(benchmark::State& state, Built& b, const std::string& text, Step step) {
  ostrel::store::View v;
  v.Kind = "role";
  v.Role = "inbox";
  v.Query = text;
  std::vector<int64_t> ids;
  auto page = b.store->Threads(Context::Background(), v, 50);
  if (!page) std::abort();
  for (auto& t : *page) ids.push_back(t.Latest.ID);
  std::vector<Message> mail;
  if (step == Step::TopAfterMail) {
    mail.push_back(newMail(*b.store, 900'000));
    if (!b.store->AddMessages(mail)) std::abort();
  }
  for (auto _ : state) {
    bool ok = false;
    switch (step) {
      case Step::Top:
      case Step::TopAfterMail:
        ok = bool(b.store->TopThreads(Context::Background(), v, 3));
        break;
      case Step::Page:
        ok = bool(b.store->Threads(Context::Background(), v, 50));
        break;
      case Step::LongPage:
        ok = bool(b.store->Threads(Context::Background(), v, 1000));
        break;
      case Step::Fragments:
        ok = bool(b.store->SearchFragments(Context::Background(), ids, text));
        break;
      case Step::Count:
        ok = bool(b.store->CountThreads(Context::Background(), v));
        break;
      case Step::CountAfterMail: {
        state.PauseTiming();
        std::vector<Message> one{newMail(*b.store, 1'000'000 + static_cast<uint32_t>(state.iterations()))};
        if (!b.store->AddMessages(one)) std::abort();
        state.ResumeTiming();
        ok = bool(b.store->CountThreads(Context::Background(), v));
        state.PauseTiming();
        if (!b.store->DeleteMessages({one[0].ID})) std::abort();
        state.ResumeTiming();
        break;
      }
      case Step::FirstCount: {
        state.PauseTiming();
        auto fresh = Store::Open((b.dir.path / "mail.db").string());
        if (!fresh) std::abort();
        state.ResumeTiming();
        ok = bool((*fresh)->CountThreads(Context::Background(), v));
        state.PauseTiming();
        fresh->reset();
        state.ResumeTiming();
        break;
      }
    }
    if (!ok) std::abort();
  }
  if (!mail.empty() && !b.store->DeleteMessages({mail[0].ID})) std::abort();
}

void BM_MailboxSearchStep(benchmark::State& state, const std::string& text, Step step) {
  searchStep(state, built(), text, step);
}

// The same over the store filled newest first.
void BM_NewestFirstSearchStep(benchmark::State& state, const std::string& text, Step step) {
  searchStep(state, builtNewestFirst(), text, step);
}

#define REPEAT Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)

BENCHMARK(BM_InboxFirstPage)->REPEAT;
BENCHMARK(BM_Counts)->REPEAT;
BENCHMARK_CAPTURE(BM_WordSearch, broad, std::string("proyecto"))->REPEAT;
BENCHMARK_CAPTURE(BM_WordSearch, body, std::string("presupuesto"))->REPEAT;
BENCHMARK_CAPTURE(BM_WordSearch, rare, std::string("proyecto 4242"))->REPEAT;
BENCHMARK_CAPTURE(BM_MailboxSearch, broad, std::string("proyecto"))->REPEAT;
// In about a third of the mail, in few subjects: a broad word as users type them.
BENCHMARK_CAPTURE(BM_MailboxSearch, broad_body, std::string("informe"))->REPEAT;
BENCHMARK_CAPTURE(BM_MailboxSearch, rare, std::string("proyecto 4242"))->REPEAT;
BENCHMARK_CAPTURE(BM_MailboxSearch, phrase, std::string("\"factura pago\""))->REPEAT;
BENCHMARK_CAPTURE(BM_MailboxSearch, or_all, std::string("proyecto | factura"))->REPEAT;
BENCHMARK_CAPTURE(BM_MailboxSearchStep, broad_top, std::string("proyecto"), Step::Top)->REPEAT;
BENCHMARK_CAPTURE(BM_MailboxSearchStep, broad_page, std::string("proyecto"), Step::Page)->REPEAT;
BENCHMARK_CAPTURE(BM_MailboxSearchStep, broad_long_page, std::string("proyecto"), Step::LongPage)->REPEAT;
BENCHMARK_CAPTURE(BM_MailboxSearchStep, broad_fragments, std::string("proyecto"), Step::Fragments)->REPEAT;
BENCHMARK_CAPTURE(BM_MailboxSearchStep, broad_count, std::string("proyecto"), Step::Count)->REPEAT;
BENCHMARK_CAPTURE(BM_MailboxSearchStep, broad_count_after_mail, std::string("proyecto"), Step::CountAfterMail)
    ->REPEAT;
BENCHMARK_CAPTURE(BM_MailboxSearchStep, broad_first_count, std::string("proyecto"), Step::FirstCount)->REPEAT;
BENCHMARK_CAPTURE(BM_MailboxSearchStep, broad_body_top, std::string("informe"), Step::Top)->REPEAT;
BENCHMARK_CAPTURE(BM_MailboxSearchStep, broad_body_page, std::string("informe"), Step::Page)->REPEAT;
BENCHMARK_CAPTURE(BM_MailboxSearchStep, broad_body_long_page, std::string("informe"), Step::LongPage)->REPEAT;
BENCHMARK_CAPTURE(BM_MailboxSearchStep, broad_body_fragments, std::string("informe"), Step::Fragments)->REPEAT;
BENCHMARK_CAPTURE(BM_MailboxSearchStep, broad_body_count, std::string("informe"), Step::Count)->REPEAT;
BENCHMARK_CAPTURE(BM_MailboxSearchStep, phrase_top, std::string("\"factura pago\""), Step::Top)->REPEAT;
BENCHMARK_CAPTURE(BM_MailboxSearchStep, phrase_page, std::string("\"factura pago\""), Step::Page)->REPEAT;
BENCHMARK_CAPTURE(BM_MailboxSearchStep, phrase_long_page, std::string("\"factura pago\""), Step::LongPage)->REPEAT;
BENCHMARK_CAPTURE(BM_MailboxSearchStep, phrase_fragments, std::string("\"factura pago\""), Step::Fragments)->REPEAT;
BENCHMARK_CAPTURE(BM_MailboxSearchStep, phrase_count, std::string("\"factura pago\""), Step::Count)->REPEAT;
// With the unread filter: few of the newest rows are both.
BENCHMARK_CAPTURE(BM_MailboxSearchStep, broad_unread_page, std::string("proyecto is:unread"), Step::Page)->REPEAT;
BENCHMARK_CAPTURE(BM_MailboxSearchStep, phrase_unread_page, std::string("\"factura pago\" is:unread"), Step::Page)
    ->REPEAT;
BENCHMARK_CAPTURE(BM_MailboxSearchStep, or_top, std::string("proyecto | factura"), Step::Top)->REPEAT;
BENCHMARK_CAPTURE(BM_MailboxSearchStep, or_page, std::string("proyecto | factura"), Step::Page)->REPEAT;
BENCHMARK_CAPTURE(BM_MailboxSearchStep, broad_unread_count, std::string("proyecto is:unread"), Step::Count)->REPEAT;
BENCHMARK_CAPTURE(BM_NewestFirstSearchStep, broad_top, std::string("proyecto"), Step::Top)->REPEAT;
BENCHMARK_CAPTURE(BM_NewestFirstSearchStep, broad_page, std::string("proyecto"), Step::Page)->REPEAT;
BENCHMARK_CAPTURE(BM_NewestFirstSearchStep, broad_long_page, std::string("proyecto"), Step::LongPage)->REPEAT;
BENCHMARK_CAPTURE(BM_NewestFirstSearchStep, phrase_page, std::string("\"factura pago\""), Step::Page)->REPEAT;
BENCHMARK_CAPTURE(BM_NewestFirstSearchStep, broad_unread_page, std::string("proyecto is:unread"), Step::Page)->REPEAT;
BENCHMARK_CAPTURE(BM_NewestFirstSearchStep, phrase_unread_page, std::string("\"factura pago\" is:unread"), Step::Page)
    ->REPEAT;
BENCHMARK_CAPTURE(BM_NewestFirstSearchStep, phrase_top, std::string("\"factura pago\""), Step::Top)->REPEAT;
BENCHMARK_CAPTURE(BM_NewestFirstSearchStep, broad_top_after_mail, std::string("proyecto"), Step::TopAfterMail)->REPEAT;
BENCHMARK_CAPTURE(BM_NewestFirstSearchStep, phrase_top_after_mail, std::string("\"factura pago\""), Step::TopAfterMail)
    ->REPEAT;
// Last: it changes flags of the shared store while it runs.
BENCHMARK(BM_CountsManyUnread)->REPEAT;

}  // namespace
