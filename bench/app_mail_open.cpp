// The main window over a store of 100,000 messages in one account, spread
// over INBOX and 20 folders, a third of them replies: from a click on a
// folder row to that folder's first page painted. Every click goes to a
// folder not shown before in that run of the cache, so each is a real load.
// Reported as the median of 20 clicks.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/render/sidebar.h"
#include "base/context.h"
#include "base/log.h"
#include "platform/notifications.h"
#include "platform/passwords.h"
#include "store/store.h"
#include "store_mail.h"
#include "ui/testing/harness.h"
#include "../tests/temp_dir.h"

namespace {

using namespace ostrel;

constexpr int kMessages = 100000;
constexpr int kFolders = 20;

// The store, built once into a temporary folder.
struct Mail {
  ostrel::testing::TempDir dir{"ostrel-bench-open"};
  std::vector<int64_t> folders;  // the 20 folders' IDs

  Mail() {
    std::filesystem::create_directories(dir.file("data"));
    auto s = store::Store::Open(dir.file("data") + "/mail.db");
    if (!s) std::abort();
    store::Store& st = **s;
    store::Account a;
    a.Email = "me@example.com";
    a.IMAP = {"imap.example.com", 993, "tls"};
    a.SMTP = {"smtp.example.com", 465, "tls"};
    int64_t acct = *st.SaveAccount(a);
    std::vector<store::Folder> want;
    store::Folder inbox;
    inbox.Path = inbox.Name = "INBOX";
    inbox.Role = "inbox";
    want.push_back(inbox);
    for (int i = 0; i < kFolders; ++i) {
      store::Folder f;
      f.Path = f.Name = "Proyecto " + std::to_string(i);
      want.push_back(f);
    }
    auto got = st.SyncFolders(acct, want);
    if (!got) std::abort();
    std::vector<int64_t> ids;
    for (const auto& f : *got) {
      ids.push_back(f.ID);
      if (f.Role.empty()) folders.push_back(f.ID);
    }
    std::mt19937 rng(7);
    std::map<int64_t, uint32_t> uids;
    std::vector<store::Message> batch;
    int64_t start = 1'700'000'000;
    for (int i = 0; i < kMessages; ++i) {
      store::Message m;
      m.AccountID = acct;
      // Half the mail in INBOX, the rest spread over the folders.
      m.FolderID = rng() % 2 ? ids[0] : ids[1 + rng() % kFolders];
      m.UID = ++uids[m.FolderID];
      fillEnvelope(m, rng, i, start);
      m.Seen = rng() % 10 != 0;
      m.Snippet = "Hola, te escribo por lo del proyecto " + std::to_string(i % 97);
      if (i > 10 && rng() % 3 == 0) {
        int root = i - 1 - static_cast<int>(rng() % 10);
        m.Subject = "Re: Asunto " + std::to_string(root);
        m.InReplyTo = "<" + std::to_string(root) + "@ref>";
      } else {
        m.Subject = "Asunto " + std::to_string(i);
        m.MessageID = "<" + std::to_string(i) + "@ref>";
      }
      batch.push_back(std::move(m));
      if (batch.size() == 500) {
        if (!st.AddMessages(batch)) std::abort();
        batch.clear();
      }
    }
    if (!batch.empty() && !st.AddMessages(batch)) std::abort();
    (void)st.Close();
  }
};

Mail& mail() {
  static Mail m;
  return m;
}

void BM_FolderClickToFirstPage(benchmark::State& state) {
  ui::EnsureApp();
  Mail& m = mail();
  ui::Harness h;
  base::Logger quiet;
  quiet.SetOutput([](std::string_view) {});
  app::Options o;
  o.DataDir = m.dir.file("data");
  o.Passwords = std::make_shared<platform::MemoryPasswords>();
  o.Logger = &quiet;
  o.Platform.Notifications = std::make_shared<platform::FakeNotifications>();
  o.Platform.Login = std::make_shared<platform::FakeOpenAtLogin>();
  o.Platform.LaunchedAtLogin = [] { return false; };
  o.Platform.IsActive = [] { return false; };
  o.Platform.Badge = std::make_shared<platform::FakeBadge>();
  o.EmbeddingServer = m.dir.file("no-server");
  auto made = app::App::New(std::move(o));
  if (!made) std::abort();
  app::App& a = **made;
  // The folder rows the sidebar will show, one per folder (the engine is
  // not started: the store is all there is).
  a.mounts.sidebarRows = [&a, &m] {
    for (int64_t id : m.folders) {
      store::View v;
      v.Kind = std::string(store::ViewFolder);
      v.FolderID = id;
      a.viewRow("folder-" + std::to_string(id), app::appIcons()["folder"],
                [id] { return "Carpeta " + std::to_string(id); }, {}, false, v);
    }
  };
  h.Mount([&a] { a.View(); }, QSize(1280, 800));
  h.Flush();

  size_t next = 0;
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    int64_t folder = m.folders[next++ % m.folders.size()];
    a.mailQueries.mailbox->InvalidateAll();
    h.Flush();
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    h.Click("folder-" + std::to_string(folder));
    h.Flush();
    h.Root().repaint();
    double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ms.push_back(took);
    app::PagePtr p = a.list.page.Peek();
    if (!p || p->key.View.FolderID != folder || a.list.rows.Peek().empty()) state.SkipWithError("no page");
  }
  // The page query alone, for the same folders, on this thread.
  std::vector<double> load;
  for (int64_t folder : m.folders) {
    data::MailboxKey k = a.currentMailbox();
    k.View.FolderID = folder;
    auto t0 = std::chrono::steady_clock::now();
    if (!a.mailQueries.mailData->Mailbox(base::Context::Background(), k)) state.SkipWithError("load");
    load.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(load.begin(), load.end());
  state.counters["query_median_ms"] = load[load.size() / 2];
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) state.counters["median_ms"] = ms[ms.size() / 2];
  if (a.list.page.Peek()) state.counters["rows"] = static_cast<double>(a.list.page.Peek()->mailbox->Threads.size());
  h.Mount([] {});
  a.Close();
}
BENCHMARK(BM_FolderClickToFirstPage)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
