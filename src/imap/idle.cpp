// IDLE: one IDLE on the wire, and the long-running IdleCommand that ends and
// restarts it on a timer until it is closed.
#include "base/format.h"
#include "imap/families.h"

namespace ostrel::imap {

// One IDLE command; holds the writer lock from its line until DONE.
class IdleCommand::Once : public CommandBase {
 public:
  Once() : CommandBase(Kind::Idle) {}
  std::unique_ptr<Client::CommandEncoder> enc;
  bool ended = false;
  base::Status wait() {
    if (!ended) return base::Fail(base::Error("imapclient: idleCommand.Close must be called before Wait"));
    return result();
  }
};

base::Result<std::shared_ptr<IdleCommand::Once>> Client::families::startIdle(Client& c, bool writerHeld) {
  auto once = std::make_shared<IdleCommand::Once>();
  auto enc = c.beginCommand("IDLE", once, false, writerHeld);
  // Registered before the line goes out, so the "+" always finds it.
  auto req = c.registerContReq(once);
  enc->Flush();
  auto r = req->Wait();
  if (!r) {
    enc->End();
    once->ended = true;
    return base::Fail(r.error());
  }
  once->enc = std::move(enc);
  return once;
}

base::Status Client::families::endIdle(Client& c, IdleCommand::Once& once, bool keepWriter) {
  if (once.Done().IsSet() && once.ended) return once.wait();
  if (!once.enc) return base::Fail(base::Error("imapclient: IDLE command closed twice"));
  {
    std::lock_guard lk(c.mu_);
    if (c.quietIdle_ == &once) {
      c.quietIdle_ = nullptr;
      c.updateReadDeadlineLocked(false);
    }
  }
  c.conn_->SetWriteDeadline(c.conn_->DeadlineClock().Now() + std::chrono::seconds(30));
  auto st = c.bw_->Write("DONE\r\n");
  if (st) st = c.bw_->Flush();
  if (st && keepWriter) once.enc->KeepWriter();
  once.enc->End();
  once.enc.reset();
  once.ended = true;
  return st;
}

base::Result<std::unique_ptr<IdleCommand>> Client::Idle(IdleOptions opts) {
  auto first = families::startIdle(*this);
  if (!first) return base::Fail(first.error());
  std::unique_ptr<IdleCommand> cmd(new IdleCommand());
  IdleCommand* ic = cmd.get();
  ic->thread_ = std::jthread([this, ic, cur = *first, restart = opts.Restart]() mutable {
    for (;;) {
      base::Event any;
      uint64_t a = ic->stop_.AddCallback([&] { any.Set(); });
      uint64_t b = Closed().AddCallback([&] { any.Set(); });
      bool fired = any.WaitFor(restart);
      ic->stop_.RemoveCallback(a);
      Closed().RemoveCallback(b);
      if (fired) {
        ic->lastChild_ = cur;
        break;
      }
      // The reply to the IDLE ended here is read by the reader thread. The
      // writer stays held from DONE to the next IDLE, so that a waiting
      // command goes out only after Close.
      if (auto st = families::endIdle(*this, *cur, true); !st) {
        ic->err_ = st.error();
        cur.reset();
        break;
      }
      auto next = families::startIdle(*this, true);
      if (!next) {
        ic->err_ = next.error();
        cur.reset();
        break;
      }
      cur = *next;
    }
    if (cur) {
      if (auto st = families::endIdle(*this, *cur); !st && !ic->err_) ic->err_ = st.error();
    }
    ic->done_.Set();
  });
  return cmd;
}

IdleCommand::~IdleCommand() {
  if (!stopped_.exchange(true)) stop_.Set();
}

base::Status IdleCommand::Close() {
  if (stopped_.exchange(true)) return base::Fail(base::Error("imapclient: IDLE already closed"));
  stop_.Set();
  done_.Wait();
  if (err_) return base::Fail(*err_);
  return {};
}

base::Status IdleCommand::Wait() {
  done_.Wait();
  if (err_) return base::Fail(*err_);
  if (!lastChild_) return {};
  return lastChild_->wait();
}

}  // namespace ostrel::imap
