/*
 * Checks that a model download installs a file just when its size and digest match the table, and
 * that failure or cancellation leaves nothing behind. A loopback host serves a chosen body and
 * counts requests, while the runtime fixture supplies the model folder and a table pointing at
 * that host. The host is declared before the runtime in these tests, so it is still there when the
 * test's runtime handle goes away.
 */
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/context.h"
#include "embed/internal.h"
#include "embed/runtime.h"
#include "model_host.h"
#include "runtime_fixture.h"

namespace ostrel::embed {
namespace {

using testing::Host;
using testing::RuntimeFixture;
using testing::until;

TEST(ModelProgress, ReportsAtMostEvery150ms) {
  base::FakeClock clock;
  std::vector<int64_t> got;
  // The callback gets the running total, not the size of the last write. At 100 ms and 149.999999
  // ms the totals 20 and 30 go unreported; at 150 ms the total is 40 and is reported; the last 5
  // bytes come in the same instant, so they show up in Bytes() alone.
  detail::ModelProgress p([&](int64_t n) { got.push_back(n); }, clock);
  p.Write(10);  // the first write always reports
  clock.Advance(std::chrono::milliseconds(100));
  p.Write(10);
  clock.Advance(std::chrono::nanoseconds(49999999));  // 1 ns short of 150 ms
  p.Write(10);
  clock.Advance(std::chrono::nanoseconds(1));
  p.Write(10);
  p.Write(5);
  EXPECT_EQ(got, (std::vector<int64_t>{10, 40}));
  EXPECT_EQ(p.Bytes(), 45);
  detail::ModelProgress silent({}, clock);
  silent.Write(3);  // no report function is fine
  EXPECT_EQ(silent.Bytes(), 3);
}

TEST(Download, InstallsOnlyTheExactFile) {
  const std::string good = testing::modelBytes("Q8");
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string err;  // empty: installed
  };
  // The right Q8 file is 40 bytes of '8'. "other digest" also has 40 bytes, so the size check
  // can't catch it and the digest must. "not found" sends the right bytes with a 404, so the
  // status has to be checked too.
  const Case cases[] = {
      {"exact", good, 200, ""},
      {"short", good.substr(1), 200, "model size or checksum mismatch"},
      {"one more", good + "8", 200, "model size or checksum mismatch"},
      {"far more", good + std::string(1 << 20, '8'), 200, "model size or checksum mismatch"},
      {"other digest", std::string(good.size(), '9'), 200, "model size or checksum mismatch"},
      {"not found", good, 404, "model download: 404 Not Found"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Host host;
    host.body = tc.body;
    host.status = tc.status;
    RuntimeFixture f;
    base::FakeClock clock;
    RuntimeOptions o;
    o.Clock = &clock;
    o.Table = testing::smallModels(host.url());
    auto rt = f.runtime(o);
    std::vector<int64_t> progress;
    auto st = rt->Download(base::Context(), "Q8", [&](int64_t n) { progress.push_back(n); });
    if (tc.err.empty()) {
      ASSERT_TRUE(st) << st.error().Text();
      EXPECT_TRUE(rt->Installed("Q8"));
      EXPECT_EQ(testing::readAll(f.dir + "/q8.gguf"), good);
      EXPECT_FALSE(progress.empty());
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), tc.err);
      EXPECT_FALSE(std::filesystem::exists(f.dir + "/q8.gguf"));
    }
    // The folder must hold no file with this prefix after success as well as after failure.
    EXPECT_TRUE(f.leftovers(".model-").empty());
  }
}

TEST(Download, FetchesOnlyWhatIsNotInstalled) {
  Host host;
  host.body = testing::modelBytes("Q8");
  RuntimeFixture f;
  RuntimeOptions o;
  o.Table = testing::smallModels(host.url());
  auto rt = f.runtime(o);
  f.install("Q8");
  ASSERT_TRUE(rt->Download(base::Context(), "Q8"));
  EXPECT_EQ(host.hits, 0);
  // One byte short is not installed: fetched again and replaced.
  std::ofstream(f.dir + "/q8.gguf", std::ios::binary | std::ios::trunc) << host.body.substr(1);
  ASSERT_TRUE(rt->Download(base::Context(), "Q8"));
  EXPECT_EQ(host.hits, 1);
  EXPECT_TRUE(rt->Installed("Q8"));

  auto none = f.runtime(o, f.tmp.file("no-server"));
  // Q4 isn't installed, so success without a fetch isn't possible here. The missing server binary
  // makes the download fail before it contacts the host, and the hit count stays at 1.
  auto st = none->Download(base::Context(), "Q4");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "embedding runtime unavailable");
  EXPECT_EQ(host.hits, 1);
}

TEST(Download, CancelledHalfWayLeavesNothing) {
  for (bool viaClose : {false, true}) {
    SCOPED_TRACE(viaClose ? "Close" : "context");
    Host host;
    host.body = std::string(4 << 20, 'm');
    host.stall = true;
    RuntimeFixture f;
    RuntimeOptions o;
    o.Table = testing::smallModels(host.url());
    // Size and digest describe the whole 4 MiB body, so the table entry is a valid one and the
    // cancellation is what ends the download.
    o.Table.Q8.Size = static_cast<int64_t>(host.body.size());
    o.Table.Q8.SHA256 = base::EncodeHex(base::SHA256(host.body));
    auto rt = f.runtime(o);
    auto [ctx, cancel] = base::WithCancel(base::Context());
    std::atomic<int64_t> seen{0};
    base::Status st;
    // ctx is a structured binding, which a lambda can't capture by name before C++20, hence the
    // copy into c. st is written on this thread and read after the join.
    std::thread t([&, c = ctx] { st = rt->Download(c, "Q8", [&](int64_t n) { seen = n; }); });
    // Cancelling before any bytes arrive would not exercise a partly written file, so the test
    // waits for the first progress report.
    until([&] { return seen > 0; });
    if (viaClose) {
      rt->Close();
    } else {
      cancel();
    }
    t.join();
    ASSERT_FALSE(st);
    EXPECT_TRUE(base::Is(st.error(), base::ErrCanceled)) << st.error().Text();
    EXPECT_FALSE(rt->Installed("Q8"));
    EXPECT_TRUE(f.leftovers(".model-").empty());
    EXPECT_TRUE(f.leftovers("q8").empty());
  }
}

}  // namespace
}  // namespace ostrel::embed
