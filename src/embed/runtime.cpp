// The server process: start, reuse, readiness, idle stop, removal and close.
#include "embed/runtime.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/codecs.h"
#include "base/crypto.h"
#include "base/event.h"
#include "base/format.h"
#include "base/process.h"
#include "base/select.h"
#include "base/strings.h"
#include "embed/internal.h"
#include "net/conn.h"

namespace ostrel::embed {

namespace fs = std::filesystem;

// Runs at most one local embedding server as a child process and sends texts to it. Embed asks
// config for a server, which reuses the running one or starts another and waits until it answers,
// and then sends the request without the lock. Each process has a watcher that stops it when its
// context ends, reaps it and sets done; the watcher never takes mu_, so other methods may wait for
// done while holding it. mu_ guards process_, idleGen_ and lastPort_. After a request an idle
// timer is armed that stops the server unless idleGen_ has moved on.
struct Runtime::ServerProcess {
  Model model;
  Config cfg;
  base::Context ctx;
  base::CancelFunc stop;  // ends ctx, which ends the process
  base::Event done;       // set once the process has ended and been reaped
  std::optional<base::Error> err;  // written before done is set
  std::unique_ptr<base::Process> proc;
};

namespace {

// Deletes a file when the scope ends, whatever the way out.
struct FileGuard {
  std::string path;
  ~FileGuard() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove(path, ec);
  }
};

// 26 characters of the base32 alphabet: 128 random bits.
base::Result<std::string> newKey() {
  auto raw = base::RandomBytes(16);
  if (!raw) return base::Fail(raw.error());
  return base::ToUpperASCII(base::EncodeBase32Lower(*raw));
}

}  // namespace

std::shared_ptr<Runtime> Runtime::New(std::string binary, std::string dir, RuntimeOptions opts) {
  return std::shared_ptr<Runtime>(new Runtime(std::move(binary), std::move(dir), std::move(opts)));
}

// timers_ reads opts_.Clock, and members are initialised in the order of their declaration, so
// opts_ must stay declared before timers_.
Runtime::Runtime(std::string binary, std::string dir, RuntimeOptions opts)
    : binary_(std::move(binary)), dir_(std::move(dir)), opts_(std::move(opts)), timers_(*opts_.Clock) {
  auto [c, cancel] = base::WithCancel(base::Context::Background());
  ctx_ = c;
  cancel_ = cancel;
}

// Close comes first because a watcher returns only after its process has ended; waiting for the
// watchers of a live server would not finish.
Runtime::~Runtime() {
  Close();
  watchers_.Stop();
  watchers_.Wait();
}

bool Runtime::Available() const {
  std::error_code ec;
  auto st = fs::status(binary_, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  return (st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
         fs::perms::none;
}

// Compares only name and size, which is cheap enough for every request; the digest is checked when
// the file is downloaded.
bool Runtime::Installed(std::string_view model) const {
  const ModelSpec& s = Spec(model);
  std::error_code ec;
  fs::path p = fs::path(dir_) / s.File;
  if (!fs::is_regular_file(p, ec) || ec) return false;
  auto size = fs::file_size(p, ec);
  return !ec && static_cast<int64_t>(size) == s.Size;
}

base::Result<std::vector<Vector>> Runtime::Embed(const base::Context& ctx, std::string_view model,
                                                 const std::vector<std::string>& texts) {
  Config cfg;
  {
    std::lock_guard lock(mu_);
    // Makes any idle timer already armed stale, so it cannot stop the server under this request.
    ++idleGen_;
    auto c = config(ctx, model);
    if (!c) {
      // A refused request must not keep the running server from its idle stop.
      if (process_) armIdleLocked();
      return base::Fail(c.error());
    }
    cfg = std::move(*c);
  }
  // Sent without mu_, so requests can overlap and Remove or Close need not wait for a slow answer.
  auto out = embed::Embed(ctx, cfg, texts);
  {
    std::lock_guard lock(mu_);
    armIdleLocked();
  }
  return out;
}

// The caller holds mu_. Timers are not cancelled but outdated: one armed as generation 6 does
// nothing if a later request has raised idleGen_ to 7 by the time it fires.
void Runtime::armIdleLocked() {
  uint64_t gen = ++idleGen_;
  if (ctx_.Ended()) return;
  timers_.After(opts_.IdleStop, [this, gen] {
    std::lock_guard lock(mu_);
    if (gen != idleGen_ || !process_) return;
    stopLocked();
  });
}

// The caller holds mu_. Returns only once the process has been reaped, so its model file is no
// longer in use.
void Runtime::stopLocked() {
  if (!process_) return;
  process_->stop();
  process_->done.Wait();
  process_.reset();
}

// Stops the running server whichever model it serves, since an open file cannot be deleted on
// every platform. A file that is already absent counts as success.
base::Status Runtime::Remove(std::string_view model) {
  std::lock_guard lock(mu_);
  ++idleGen_;
  stopLocked();
  std::error_code ec;
  fs::remove(fs::path(dir_) / Spec(model).File, ec);
  if (ec) return base::Fail(base::Errorf("remove %s: %s", Spec(model).File, ec.message()));
  return {};
}

void Runtime::Close() {
  // Cancelled before mu_ is taken: config may hold the lock through a whole startup, and this ends
  // that startup. The server's context descends from ctx_, so waiting for done below needs no
  // separate stop.
  cancel_();
  std::lock_guard lock(mu_);
  ++idleGen_;
  if (process_) {
    process_->done.Wait();
    process_.reset();
  }
}

base::Result<Config> Runtime::config(const base::Context& ctx, std::string_view model) {
  if (auto err = ctx_.Err()) return base::Fail(*err);
  if (!Available() || !Installed(model)) return base::Fail(base::Error("embedding runtime or model unavailable"));
  const Model want = model == "Q4" ? "Q4" : "Q8";
  if (process_) {
    if (!process_->done.IsSet()) {
      if (process_->model == want) return process_->cfg;
      return base::Fail(base::Error("another embedding model is running"));
    }
    process_.reset();
  }

  // Another local program may take the chosen port before the server binds
  // it; the readiness check sees that before the key is sent, and the start
  // is tried again on another port.
  std::vector<uint16_t> tried{lastPort_};
  for (int attempt = 1;; ++attempt) {
    bool taken = false;
    auto p = start(ctx, want, tried, taken);
    if (p) {
      process_ = *p;
      return (*p)->cfg;
    }
    if (!taken || attempt == kPortAttempts) return base::Fail(p.error());
  }
}

base::Result<std::shared_ptr<Runtime::ServerProcess>> Runtime::start(const base::Context& ctx, const Model& want,
                                                                     std::vector<uint16_t>& tried, bool& taken) {
  // The system picks a free port, and may hand out one just freed again:
  // the ports already tried stay held while another is asked for, so the
  // next one differs from each of them.
  uint16_t port = 0;
  {
    std::vector<std::unique_ptr<net::Listener>> held;
    while (port == 0 && held.size() <= tried.size()) {
      auto l = net::Listener::Listen("127.0.0.1", 0);
      if (!l) return base::Fail(l.error());
      uint16_t got = (*l)->Port();
      held.push_back(std::move(*l));
      if (std::find(tried.begin(), tried.end(), got) == tried.end()) port = got;
    }
    for (auto& l : held) l->Close();
    if (port == 0) return base::Fail(base::Error("embedding server: no free port"));
  }
  tried.push_back(port);
  lastPort_ = port;
  auto key = newKey();
  if (!key) return base::Fail(key.error());

  std::FILE* f = nullptr;
  auto keyPath = detail::CreateTemp(dir_, ".server-key-", &f);
  if (!keyPath) return base::Fail(keyPath.error());
  // The server reads the key at start; the file never outlives this call.
  FileGuard keyFile{*keyPath};
  std::string line = *key + "\n";
  bool wrote = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  bool closed = std::fclose(f) == 0;
  if (!wrote || !closed) {
    std::string why;
    if (!wrote) why = "write key file: short write";
    if (!closed) why += std::string(why.empty() ? "" : "\n") + "close key file: failed";
    return base::Fail(base::Error(why));
  }

  auto p = std::make_shared<ServerProcess>();
  auto [pctx, stop] = base::WithCancel(ctx_);
  p->model = want;
  p->cfg = Config(base::Sprintf("http://127.0.0.1:%d/v1", port), "bge-m3", *key);
  p->ctx = pctx;
  p->stop = stop;

  base::ProcessOptions po;
  po.Program = binary_;
  po.Args = {"--host",       "127.0.0.1",
             "--port",       std::to_string(port),
             "--model",      (fs::path(dir_) / Spec(want).File).string(),
             "--alias",      "bge-m3",
             "--embeddings", "--pooling",
             "cls",          "--gpu-layers",
             "all",          "--ctx-size",
             "8192",         "--batch-size",
             "8192",         "--ubatch-size",
             "8192",         "--parallel",
             "1",            "--no-ui",
             "--api-key-file", *keyPath};
  // Its output is not ours to keep: a long run would only fill memory.
  po.OnStdout = [](std::string_view) {};
  po.OnStderr = [](std::string_view) {};
  auto proc = base::Process::Start(std::move(po));
  if (!proc) {
    stop();
    return base::Fail(proc.error());
  }
  p->proc = std::move(*proc);

  bool started = watchers_.Go([p] {
    if (base::Select(base::WhenSet(p->proc->Exited()), base::WhenDone(p->ctx)) == 1) p->proc->Stop();
    auto r = p->proc->Wait();
    if (!r) {
      p->err = r.error();
    } else if (auto e = r->ExitError()) {
      p->err = *e;
    } else {
      p->err = base::Error("exit status 0");
    }
    p->stop();
    p->done.Set();
  });
  if (!started) {
    // Only when closing: the process is stopped and reaped right here.
    stop();
    p->proc.reset();
    return base::Fail(base::ErrCanceled);
  }

  auto [rctx, rcancel] = base::WithTimeout(ctx, opts_.ReadyTimeout);
  auto ready = waitReady(rctx, *p, port, taken);
  rcancel();
  if (!ready) {
    p->stop();
    p->done.Wait();
    return base::Fail(ready.error());
  }
  return p;
}

base::Status Runtime::waitReady(const base::Context& ctx, ServerProcess& p, uint16_t port, bool& taken) {
  base::Ticker tick(base::SystemClock(), opts_.ReadyPoll);
  net::HTTPRequest req;
  req.url = p.cfg.URL + "/models";
  req.headers.emplace_back("Authorization", "Bearer " + p.cfg.Key());
  const int pid = p.proc->Pid();
  auto exited = [&] {
    // A server that could not bind a port somebody else listens on.
    auto owner = detail::ListenerOwner(port, pid);
    taken = !owner || *owner != detail::PortOwner::None;
    return base::Fail(base::Errorf("llama-server exited during startup: %v", p.err ? *p.err : base::Error("")));
  };
  while (true) {
    auto owner = detail::ListenerOwner(port, pid);
    if (!owner) return base::Fail(base::Errorf("embedding server port check: %w", owner.error()));
    if (*owner == detail::PortOwner::Stranger) {
      taken = true;
      return base::Fail(base::Errorf("embedding server port %d is held by another program", static_cast<int>(port)));
    }
    if (*owner == detail::PortOwner::Child) {
      auto [probe, cancel] = base::WithTimeout(ctx, std::chrono::milliseconds(500));
      auto resp = detail::EmbeddingClient().Do(probe, req);
      cancel();
      if (p.done.IsSet()) return exited();
      if (resp && resp->status == 200) return {};
    } else if (p.done.IsSet()) {
      return exited();
    }
    int got = base::Select(base::WhenTime(base::SystemClock(), tick.Next()), base::WhenSet(p.done),
                           base::WhenDone(ctx));
    if (got == 1) return exited();
    if (got == 2) return base::Fail(*ctx.Err());
    tick.Advance();
  }
}

}  // namespace ostrel::embed
