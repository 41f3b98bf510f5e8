// The local embedding server: the model files in one folder, their download,
// and the "llama-server" child process that serves one model on the loopback
// interface behind a per-run bearer key.
//
// The server starts on the first request, is reused while requests come and
// stops IdleStop after the last one, when its model is removed and at Close.
// Each start takes a new port and a new key. All operations may be called
// from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/group.h"
#include "base/timer_queue.h"
#include "embed/client.h"
#include "embed/models.h"

namespace ostrel::embed {

struct RuntimeOptions {
  // The idle timer, the readiness probe's pace and the progress pace run on it.
  const base::Clock* Clock = &base::SystemClock();
  std::chrono::nanoseconds IdleStop = std::chrono::seconds(120);
  std::chrono::nanoseconds ReadyTimeout = std::chrono::seconds(20);
  std::chrono::nanoseconds ReadyPoll = std::chrono::milliseconds(100);
  Models Table = DefaultModels();
};

class Runtime {
 public:
  // binary: the server program; dir: the model folder (made at the first download).
  static std::shared_ptr<Runtime> New(std::string binary, std::string dir, RuntimeOptions opts = {});
  // Closes.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The server program is a regular file with an execute bit.
  bool Available() const;
  // The model's file is a regular file of exactly its size.
  bool Installed(std::string_view model) const;
  // The runtime's entry for the model.
  const ModelSpec& Spec(std::string_view model) const { return opts_.Table.Spec(model); }

  // Downloads the model into the folder unless it is installed: streamed to a
  // temporary file ".model-*" while hashed, renamed into place only with the
  // exact size and digest. progress gets the byte count at most every 150 ms
  // (on this thread). 30 s to connect and 30 s for the answer's header, no
  // bound on the whole; ctx or Close ends it. Fails with "embedding runtime
  // unavailable" without the program, "model download: <status line>" for an
  // answer other than 200, "model size or checksum mismatch", or the cause;
  // no temporary file is left behind.
  base::Status Download(const base::Context& ctx, std::string_view model,
                        const std::function<void(int64_t)>& progress = {});
  // The vectors of texts from the model's server, started when needed and
  // ready within ReadyTimeout. Fails with "embedding runtime or model
  // unavailable", "another embedding model is running" (until the running
  // one stops), "llama-server exited during startup: <exit>", "embedding
  // server port <n> is held by another program" (nothing is sent to it; the
  // start is tried on kPortAttempts ports first), the deadline,
  // the client's failures, or the cancellation after Close.
  base::Result<std::vector<Vector>> Embed(const base::Context& ctx, std::string_view model,
                                          const std::vector<std::string>& texts);
  // Stops the server (whatever its model) and deletes the model's file; a
  // missing file is no error.
  base::Status Remove(std::string_view model);
  // Ends a download in progress and the server, and waits for the server to
  // end. Later calls of Embed and Download fail with the cancellation.
  void Close();

  struct ServerProcess;

 private:
  Runtime(std::string binary, std::string dir, RuntimeOptions opts);
  // The endpoint of a running server for the model, started when needed; under mu_.
  base::Result<Config> config(const base::Context& ctx, std::string_view model);
  // Starts the model's server on a port not in tried (the port is added) and
  // waits until it is ready; taken tells a failure caused by another
  // program on the port.
  base::Result<std::shared_ptr<ServerProcess>> start(const base::Context& ctx, const Model& want,
                                                     std::vector<uint16_t>& tried, bool& taken);
  // Probes only once the port's listener is the child's own: the probe
  // carries the key.
  base::Status waitReady(const base::Context& ctx, ServerProcess& p, uint16_t port, bool& taken);
  // Stops the recorded server and waits for its end; under mu_.
  void stopLocked();
  void armIdleLocked();

  const std::string binary_;
  const std::string dir_;
  const RuntimeOptions opts_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  static constexpr int kPortAttempts = 3;
  std::mutex mu_;  // guards process_, idleGen_ and lastPort_
  std::shared_ptr<ServerProcess> process_;
  uint64_t idleGen_ = 0;  // the armed idle timer; a timer of an older generation does nothing
  uint16_t lastPort_ = 0;  // the port of the last start
  base::TaskGroup watchers_;
  // Last: destroyed first, so no idle callback runs into freed members.
  base::TimerQueue timers_;
};

}  // namespace ostrel::embed
