// The main window over a store of 100,000 messages in one account, spread
// over INBOX and 20 folders, a third of them replies: from a click on a
// folder row to that folder's first page painted (follow-up work the
// click starts is left to run after). Every click goes to a
// folder not shown before in that run of the cache, so each is a real load.
// Reported as the median of 20 clicks, with the median time to the page's
// commit to the list (page_ms: the click's own work and the store's; the rest
// is the UI's rows, layout and paint).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/shell/app.h"
#include "app/mail/views/sidebar.h"
#include "base/context.h"
#include "app_bench.h"
#include "base/log.h"
#include "store/store.h"
#include "ui/core/dispatch.h"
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
    bench::BenchMail mail;
    mail.messages = kMessages;
    mail.seed = 7;
    mail.folders.push_back({"INBOX", "inbox"});
    for (int i = 0; i < kFolders; ++i) mail.folders.push_back({"Proyecto " + std::to_string(i), ""});
    // Half the mail in INBOX, the rest spread over the folders.
    mail.folder = [](std::mt19937& rng) -> size_t { return rng() % 2 ? 0 : 1 + rng() % kFolders; };
    mail.fill = [](store::Message& m, int i, std::mt19937& rng) {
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
    };
    std::vector<int64_t> ids = bench::BuildBenchStore(dir.file("data") + "/mail.db", mail);
    folders.assign(ids.begin() + 1, ids.end());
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
  app::Options o = bench::BenchAppOptions(m.dir.file("data"), &quiet);
  auto made = app::App::New(std::move(o));
  if (!made) std::abort();
  app::App& a = **made;
  // The main window with the real sidebar, the account unfolded to its
  // folder rows (the engine is not started: the store is all there is).
  h.Mount([&a] { a.View(); }, QSize(1280, 800));
  a.events->refreshSidebar();
  h.Flush();
  for (const auto& acct : a.accounts.Peek()) a.mainWindow->fold("account-" + std::to_string(acct.ID)).Set(true);
  h.Flush();

  size_t next = 0;
  std::vector<double> ms, pageMs;
  // When the list's page first holds the awaited folder's rows.
  int64_t awaited = 0;
  std::chrono::steady_clock::time_point pageAt{};
  ui::Scope pages = ui::Scope::Root();
  pages.Run([&] {
    ui::Effect([&] {
      app::PagePtr p = a.mailList->list.page.Get();
      if (awaited != 0 && p && p->key.View.FolderID == awaited) {
        pageAt = std::chrono::steady_clock::now();
        awaited = 0;
      }
    });
  });
  for (auto _ : state) {
    state.PauseTiming();
    int64_t folder = m.folders[next++ % m.folders.size()];
    a.mailQueries.mailbox->InvalidateAll();
    h.Flush();
    ui::Element* row = h.Find("folder-" + std::to_string(folder));
    while (row && !row->Clickable()) row = row->LayoutParent();
    if (!row) {
      state.SkipWithError("no folder row");
      break;
    }
    awaited = folder;
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    // The press and release a person makes, then the UI's own loop until the
    // folder's first page is listed, laid out and painted; what the click
    // starts besides (the harness's wait for quiet) is not waited for.
    QPointF at(row->width() / 2.0, row->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, row->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(row, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, row->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(row, &release);
    auto limit = t0 + std::chrono::seconds(10);
    auto listed = [&] {
      app::PagePtr p = a.mailList->list.page.Peek();
      return p && p->key.View.FolderID == folder && !a.mailList->list.rows.Peek().empty();
    };
    while (!listed() && std::chrono::steady_clock::now() < limit) {
      ui::Dispatcher::UI().Drain();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    QCoreApplication::sendPostedEvents();
    h.Root().LayoutNow();
    h.Root().repaint();
    double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ms.push_back(took);
    if (awaited == 0) pageMs.push_back(std::chrono::duration<double, std::milli>(pageAt - t0).count());
    awaited = 0;
    if (!listed()) state.SkipWithError("no page");
    state.PauseTiming();
    h.Flush();
    state.ResumeTiming();
  }
  // The page query alone, for the same folders, on this thread.
  std::vector<double> load;
  for (int64_t folder : m.folders) {
    data::MailboxKey k = a.mailList->currentMailbox();
    k.View.FolderID = folder;
    auto t0 = std::chrono::steady_clock::now();
    if (!a.mailQueries.mailData->Mailbox(base::Context::Background(), k)) state.SkipWithError("load");
    load.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(load.begin(), load.end());
  state.counters["query_median_ms"] = load[load.size() / 2];
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) state.counters["median_ms"] = ms[ms.size() / 2];
  std::sort(pageMs.begin(), pageMs.end());
  if (!pageMs.empty()) state.counters["page_ms"] = pageMs[pageMs.size() / 2];
  double load1 = 0;
  std::ifstream("/proc/loadavg") >> load1;
  state.counters["load"] = load1;
  if (a.mailList->list.page.Peek()) state.counters["rows"] = static_cast<double>(a.mailList->list.page.Peek()->mailbox->Threads.size());
  pages.Dispose();
  h.Mount([] {});
  a.Close();
}
BENCHMARK(BM_FolderClickToFirstPage)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
