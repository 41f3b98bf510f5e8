// A model host on loopback for download tests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

namespace ostrel::embed::testing {

// Serves body at every path, or the first half of
// it and then nothing until released.
struct Host {
  httplib::Server srv;
  std::thread thread;
  int port = 0;
  std::string body;
  int status = 200;
  bool stall = false;
  // Atomic because the handler counts on a server thread while the test reads.
  std::atomic<int> hits{0};
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;

  // The port is bound before the thread starts, so url() is valid once the constructor returns.
  // Tests set body, status and stall afterwards, without a lock, and so must do it before the
  // first request.
  Host() {
    srv.Get(R"(/.*)", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.status = status;
      if (!stall) {
        res.set_content(body, "application/octet-stream");
        return;
      }
      // The full length is announced, so after half the body the client still expects more. For 4
      // MiB, the first call sends 2 MiB and the next one, at offset 2 MiB, blocks until released.
      res.set_content_provider(body.size(), "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= body.size() / 2) {
                                   std::unique_lock lock(mu);
                                   cv.wait(lock, [&] { return released; });
                                   return false;
                                 }
                                 sink.write(body.data(), body.size() / 2);
                                 return true;
                               });
    });
    port = srv.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { srv.listen_after_bind(); });
  }
  ~Host() {
    {
      // A stalled handler must be let go before the join, or the server thread would wait for it
      // forever.
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
    srv.stop();
    thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

}  // namespace ostrel::embed::testing
