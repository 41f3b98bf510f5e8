// Opening a conversation of 10 messages in the main window over a store of
// 100,000 messages in one account (INBOX and 20 folders, conversations of
// 10 spread over them): from selecting its row to its cards painted, bodies
// excluded (no body view is mounted). Every repetition opens a conversation
// not opened before, so the conversation is read from the store each time.
// The account points at a closed loopback port, so no sync competes.
// Counters: built_ms the cards drawn; ui_cpu_ms the UI thread's CPU time
// from the selection to the paint.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/shell/app.h"
#include "app_bench.h"
#include "store/store.h"
#include "ui/core/dispatch.h"
#include "ui/testing/harness.h"

namespace {

using namespace ostrel;

constexpr int kMessages = 100000;
constexpr int kPerConversation = 10;
constexpr int kFolders = 20;
const std::string kConversation = "workspace/second/content/mail/second/content/reader/conversation";

struct World : bench::BenchApp {
  std::vector<int64_t> threads;  // conversations of 10, newest first
  size_t next = 0;

  World() : BenchApp("conversation") {
    fill();
    Start();
    Show(QSize(1280, 800));
  }

  void fill() {
    bench::BenchMail mail;
    mail.messages = kMessages;
    mail.folders.push_back({"INBOX", "inbox"});
    for (int i = 0; i < kFolders; ++i) mail.folders.push_back({"Carpeta " + std::to_string(i), ""});
    // Half in INBOX, the rest over the folders.
    mail.folder = [](std::mt19937& rng) -> size_t { return rng() % 2 ? 0 : 1 + rng() % kFolders; };
    mail.fill = [](store::Message& m, int i, std::mt19937& rng) {
      int conv = i / kPerConversation, at = i % kPerConversation;
      m.MessageID = "<c" + std::to_string(conv) + "." + std::to_string(at) + "@bench.example>";
      if (at > 0) {
        std::string parent = "<c" + std::to_string(conv) + "." + std::to_string(at - 1) + "@bench.example>";
        m.InReplyTo = parent;
        m.References = {parent};
      }
      m.Seen = rng() % 10 != 0;
      m.Subject = (at ? "Re: Proyecto " : "Proyecto ") + std::to_string(conv);
      m.Snippet = "Hola, te escribo por lo del proyecto " + std::to_string(conv);
    };
    mail.added = [this](const std::vector<store::Message>& batch) {
      for (const auto& x : batch)
        if (x.MessageID.find(".9@") != std::string::npos) threads.push_back(x.ThreadID);
    };
    bench::BuildBenchStore(dir + "/mail.db", mail);
    std::reverse(threads.begin(), threads.end());
  }
};

World& world() {
  static World* w = new World();  // left to the process's end: Qt outlives no static
  static bench::RemovedAtExit folder{w->dir};
  return *w;
}

void BM_OpenConversation(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    int64_t t = w.threads[w.next++ % w.threads.size()];
    auto start = std::chrono::steady_clock::now();
    const double cpuStart = bench::UIThreadCPU();
    w.app->mailList->list.selection.Assign({app::threadKey(t)});
    // The UI's own loop, not the harness's wait for quiet: marking the
    // unread messages read reloads the list and the sidebar afterwards,
    // which the cards do not wait for.
    auto limit = start + std::chrono::seconds(10);
    auto drawn = [&] {
      const auto& ms = w.app->reader.messages.Peek();
      return w.app->reader.thread.Peek() == t && ms.size() == kPerConversation &&
             w.h->Exists(kConversation + ("/" + std::to_string(ms.back().ID)));
    };
    while (!drawn()) {
      if (std::chrono::steady_clock::now() > limit) {
        state.SkipWithError("the conversation was not drawn");
        return;
      }
      ui::Dispatcher::UI().Drain();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    auto built = std::chrono::steady_clock::now();
    state.counters["built_ms"] = std::chrono::duration<double, std::milli>(built - start).count();
    // Painted as the window would be, without the harness's wait for quiet.
    QCoreApplication::sendPostedEvents();
    w.h->Root().LayoutNow();
    benchmark::DoNotOptimize(w.h->Root().grab());
    auto end = std::chrono::steady_clock::now();
    state.counters["ui_cpu_ms"] = bench::UIThreadCPU() - cpuStart;
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    w.h->Flush();
  }
}

void BM_LoadConversation(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    int64_t t = w.threads[w.next++ % w.threads.size()];
    auto c = w.app->mailQueries.mailData->Conversation(base::Context::Background(), data::ConversationKey{t, 0});
    if (!c || c->Messages.size() != kPerConversation) state.SkipWithError("bad load");
  }
}
BENCHMARK(BM_LoadConversation)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK(BM_OpenConversation)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true);
