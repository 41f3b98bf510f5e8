/*
 * Drives embed::Runtime against the server double in place of a real model server. Most tests
 * build a RuntimeFixture, write small model files into its folder, call Embed, and judge the
 * outcome by the start, request and stop lines that the double appends to its log. The double
 * reads its mode and log path from environment variables set by the fixture, so the fixture has to
 * exist before a runtime starts a child. The idle tests move a fake clock, then spin until the log
 * shows that the child has really ended.
 */
#include "embed/runtime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "base/clock.h"
#include "base/context.h"
#include "embed/internal.h"
#include "runtime_fixture.h"

namespace ostrel::embed {
namespace {

using testing::RuntimeFixture;
using testing::until;

TEST(Models, AnyTextOtherThanQ4IsQ8) {
  EXPECT_EQ(Spec("Q4").File, "bge-m3-q4_k_m.gguf");
  // The match on the name is exact: lower-case "q4" and the empty text fall back to Q8 as well.
  for (const char* m : {"Q8", "Q5", "q4", ""}) EXPECT_EQ(Spec(m).File, "bge-m3-q8_0.gguf") << m;
  EXPECT_EQ(Spec("Q4").Size, 437778496);
  EXPECT_EQ(Spec("Q8").Size, 634553760);
  // The space name carries the first 8 hex digits of the file's digest, so a model file with other
  // contents gets another space name.
  EXPECT_EQ(Spec("Q8").Space, "bge-m3:q8_0:" + Spec("Q8").SHA256.substr(0, 8) + ":cls");
  EXPECT_EQ(Spec("Q4").Space, "bge-m3:q4_k_m:" + Spec("Q4").SHA256.substr(0, 8) + ":cls");
}

TEST(Runtime, AvailableAndInstalledLookAtTheFiles) {
  RuntimeFixture f;
  EXPECT_TRUE(f.runtime()->Available());
  std::string plain = f.tmp.file("plain");
  std::ofstream(plain) << "#!/bin/sh\n";
  EXPECT_FALSE(f.runtime({}, plain)->Available());  // no execute bit
  EXPECT_FALSE(f.runtime({}, f.tmp.file("missing"))->Available());
  EXPECT_FALSE(f.runtime({}, f.tmp.path().string())->Available());  // a folder

  auto rt = f.runtime();
  EXPECT_FALSE(rt->Installed("Q8"));
  // The Q8 test file is 40 bytes and this one 39, so a check for mere presence would wrongly
  // accept it.
  std::ofstream(f.dir + "/q8.gguf", std::ios::binary) << testing::modelBytes("Q8").substr(1);
  EXPECT_FALSE(rt->Installed("Q8"));  // one byte short
  f.install("Q8");
  EXPECT_TRUE(rt->Installed("Q8"));
  EXPECT_TRUE(rt->Installed("Q5"));  // read as Q8
  EXPECT_FALSE(rt->Installed("Q4"));

  // Q4 was never installed; the next call has the model but no binary. Both give the same text.
  auto got = rt->Embed(base::Context(), "Q4", {"x"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "embedding runtime or model unavailable");
  got = f.runtime({}, f.tmp.file("missing"))->Embed(base::Context(), "Q8", {"x"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "embedding runtime or model unavailable");
}

TEST(Runtime, ReusesTheServerUntilIdleThenStartsAFreshOne) {
  RuntimeFixture f;
  f.install("Q8");
  base::FakeClock clock;
  auto rt = f.runtimeOn(clock);
  ASSERT_TRUE(rt->Embed(base::Context(), "Q8", {"a"}));
  // One second short of the 120 s idle limit. Two such steps show that each Embed restarts the
  // count: a timer left from the first call would have fired in between.
  clock.Advance(std::chrono::seconds(119));
  ASSERT_TRUE(rt->Embed(base::Context(), "Q8", {"b"}));
  clock.Advance(std::chrono::seconds(119));  // 238 s from the first, 119 s from the last
  ASSERT_TRUE(rt->Embed(base::Context(), "Q8", {"c"}));
  EXPECT_EQ(f.lines("start").size(), 1u);
  EXPECT_EQ(f.lines("request").size(), 3u);
  // The server is still running here, so its key file goes once it is up, not when it stops.
  EXPECT_TRUE(f.leftovers(".server-key-").empty());

  clock.Advance(std::chrono::seconds(121));
  // The fake clock only triggers the stop. The line comes from another process in real time, so it
  // has to be waited for, and a stop that never comes hangs the test.
  until([&] { return f.lines("stop").size() == 1; });
  auto d = rt->Embed(base::Context(), "Q8", {"d"});
  ASSERT_TRUE(d) << d.error().Text();
  auto starts = f.lines("start");
  ASSERT_EQ(starts.size(), 2u);
  // "start <port> <key> <model>": both differ.
  auto word = [](const std::string& l, int n) {
    // Words count from 0: in "start 4242 KEY path", word 1 is the port and word 2 the key.
    std::istringstream in(l);
    std::string w;
    for (int i = 0; i <= n; ++i) in >> w;
    return w;
  };
  EXPECT_NE(word(starts[0], 1), word(starts[1], 1));
  EXPECT_NE(word(starts[0], 2), word(starts[1], 2));
  EXPECT_EQ(word(starts[1], 3), f.dir + "/q8.gguf");
  EXPECT_TRUE(f.leftovers(".server-key-").empty());
}

TEST(Runtime, OneModelAtATimeAndRemoveStopsIt) {
  RuntimeFixture f;
  f.install("Q8");
  f.install("Q4");
  base::FakeClock clock;
  auto rt = f.runtimeOn(clock);
  ASSERT_TRUE(rt->Embed(base::Context(), "Q8", {"a"}));
  // Halfway to the idle stop: the Q8 server has no work left but still blocks the other model.
  clock.Advance(std::chrono::seconds(60));
  auto other = rt->Embed(base::Context(), "Q4", {"a"});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Text(), "another embedding model is running");
  // The refused request leaves the idle stop in place: 120 s after it the
  // other model gets its server.
  clock.Advance(std::chrono::seconds(121));
  until([&] { return f.lines("stop").size() == 1; });
  auto q4 = rt->Embed(base::Context(), "Q4", {"a"});
  ASSERT_TRUE(q4) << q4.error().Text();
  EXPECT_FALSE(rt->Embed(base::Context(), "Q8", {"a"}));

  // Remove stops the running server although that one holds Q4, not Q8. The stop count is read
  // without waiting, so Remove may return only after the child has logged its stop.
  ASSERT_TRUE(rt->Remove("Q8"));
  EXPECT_EQ(f.lines("stop").size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(f.dir + "/q8.gguf"));
  EXPECT_FALSE(rt->Installed("Q8"));
  ASSERT_TRUE(rt->Embed(base::Context(), "Q4", {"a"}));
  // One start for Q8, one for Q4, and one for Q4 again after Remove.
  EXPECT_EQ(f.lines("start").size(), 3u);
  // A model that is not there is removed already.
  EXPECT_TRUE(rt->Remove("Q8"));
}

TEST(Runtime, ServerThatNeverComesUp) {
  struct Case {
    std::string mode;
    std::string err;
  };
  // In "exit" mode the double returns 3 before it looks at its arguments; in "never-ready" it
  // answers each probe with 503 until ReadyTimeout runs out.
  const Case cases[] = {
      {"exit", "llama-server exited during startup: exit status 3"},
      {"never-ready", "context deadline exceeded"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.mode);
    RuntimeFixture f(tc.mode);
    f.install("Q8");
    RuntimeOptions o;
    o.ReadyTimeout = std::chrono::milliseconds(400);
    auto rt = f.runtime(o);
    auto got = rt->Embed(base::Context(), "Q8", {"a"});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), tc.err);
    // A server that did not come up in time is stopped before the call returns.
    if (tc.mode == "never-ready") {
      EXPECT_EQ(f.lines("stop").size(), 1u);
    }
    EXPECT_TRUE(f.leftovers(".server-key-").empty());
  }
}

// A local program that takes the chosen port before our child does gets no
// request at all: not the probe with the key, not the texts. The start is
// tried again on another port, three ports in all.
TEST(Runtime, StrangerOnTheServerPortGetsNothing) {
  // With 1 stranger the second start succeeds; with 3 every attempt loses its port and Embed gives
  // up.
  for (int strangers : {1, 3}) {
    SCOPED_TRACE(strangers);
    RuntimeFixture f("late");
    f.install("Q8");
    auto rt = f.runtime();
    std::atomic<int> asked{0};
    auto answer = [&](const httplib::Request&, httplib::Response& res) {
      asked++;
      res.set_content(R"({"data":[{"id":"bge-m3","index":0,"embedding":[1,0]}]})", "application/json");
    };
    std::vector<std::unique_ptr<httplib::Server>> taken;
    std::vector<std::thread> serving;
    std::vector<int> ports;
    base::Result<std::vector<Vector>> got = std::vector<Vector>{};
    std::thread t([&] { got = rt->Embed(base::Context(), "Q8", {"texto privado"}); });
    for (int i = 0; i < strangers; ++i) {
      until([&] { return f.lines("start").size() == static_cast<size_t>(i) + 1; });
      // substr(6) drops "start " and stoi ends at the next space, so "start 40123 KEY path" gives
      // 40123.
      ports.push_back(std::stoi(f.lines("start")[i].substr(6)));
      // Held by pointer because the serving threads keep a reference to the server while the
      // vector grows.
      auto& s = *taken.emplace_back(std::make_unique<httplib::Server>());
      s.Get(".*", answer);
      s.Post(".*", answer);
      ASSERT_TRUE(s.bind_to_port("127.0.0.1", ports.back()));
      serving.emplace_back([&s] { s.listen_after_bind(); });
    }
    // The strangers keep listening until Embed has returned, so even a late request would be
    // counted.
    t.join();
    for (auto& s : taken) s->stop();
    for (auto& th : serving) th.join();
    EXPECT_EQ(asked.load(), 0);
    if (strangers == 3) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), "embedding server port " + std::to_string(ports.back()) +
                                        " is held by another program");
      EXPECT_EQ(f.lines("start").size(), 3u);
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      auto starts = f.lines("start");
      ASSERT_EQ(starts.size(), 2u);
      EXPECT_NE(std::stoi(starts[1].substr(6)), ports[0]);
    }
    // Each child that lost its port was stopped before the next start.
    EXPECT_EQ(f.lines("stop").size(), static_cast<size_t>(strangers));
    EXPECT_TRUE(f.leftovers(".server-key-").empty());
  }
}

// Our own child's listener passes the check.
TEST(Runtime, ListenerOwnerTellsTheChildFromAStranger) {
  httplib::Server own;
  int port = own.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  // This process plays the child by passing its own pid; with the parent's pid the same listener
  // counts as a stranger's.
  EXPECT_EQ(detail::ListenerOwner(static_cast<uint16_t>(port), ::getpid()), detail::PortOwner::Child);
  EXPECT_EQ(detail::ListenerOwner(static_cast<uint16_t>(port), ::getppid()), detail::PortOwner::Stranger);
  own.stop();
}

TEST(Runtime, CloseDuringARequest) {
  RuntimeFixture f("hold");
  f.install("Q8");
  auto rt = f.runtime();
  base::Result<std::vector<Vector>> got = std::vector<Vector>{};
  std::thread t([&] { got = rt->Embed(base::Context(), "Q8", {"a"}); });
  // The double logs the request before it starts its long sleep, so from here on the call is
  // surely in flight.
  until([&] { return f.lines("request").size() == 1; });
  rt->Close();
  t.join();
  ASSERT_FALSE(got);
  // Only the start of the text is compared, since the port differs from run to run.
  EXPECT_EQ(got.error().Text().rfind("no se puede conectar con http://127.0.0.1:", 0), 0u) << got.error().Text();
  EXPECT_EQ(f.lines("stop").size(), 1u);

  // Close is final: a later Embed is refused as canceled and starts no new server.
  auto after = rt->Embed(base::Context(), "Q8", {"a"});
  ASSERT_FALSE(after);
  EXPECT_TRUE(base::Is(after.error(), base::ErrCanceled)) << after.error().Text();
  EXPECT_EQ(f.lines("start").size(), 1u);
  EXPECT_TRUE(f.leftovers(".server-key-").empty());
}

}  // namespace
}  // namespace ostrel::embed
