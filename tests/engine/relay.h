// A relay between the engine and a server for tests and benchmarks: every
// command recorded without its tag, commands answered here instead of by
// the server, reply lines rewritten. Literal bytes pass untouched.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/io.h"
#include "engine/timings.h"
#include "net/conn.h"

namespace ostrel::engine::testing {

// Sits between the engine and Dovecot. Commands are recorded without their
// tag; literal bytes pass untouched.
class Relay {
 public:
  // A reply to send instead of forwarding the command (tag, command line
  // without the tag); none forwards it.
  std::function<std::optional<std::string>(const std::string& tag, const std::string& line)> inject;
  // Rewrites one line of the server's replies.
  std::function<std::string(const std::string& line)> rewrite;

  // port 0: the port each connection asks for.
  explicit Relay(uint16_t port) : port_(port) {}
  ~Relay() {
    {
      std::lock_guard lock(mu_);
      for (auto& c : conns_) {
        (void)c->far->Close();
        (void)c->up->Close();
      }
    }
    for (auto& t : threads_) t.join();
  }
  void install(Timings& t) {
    t.Dial = [this](const base::Context& ctx, std::string_view host,
                    uint16_t port) -> base::Result<std::unique_ptr<net::Conn>> {
      if (away_) return base::Fail(base::Error("dial: connection refused"));
      auto up = net::Dial(ctx, host, port_ != 0 ? port_ : port);
      if (!up) return base::Fail(up.error());
      auto p = net::Conn::Pair();
      if (!p) return base::Fail(p.error());
      auto c = std::make_shared<Pipe>();
      c->far = std::move(p->second);
      c->up = std::move(*up);
      std::lock_guard lock(mu_);
      conns_.push_back(c);
      threads_.emplace_back([this, c] { fromClient(*c); });
      threads_.emplace_back([this, c] { fromServer(*c); });
      return std::move(p->first);
    };
  }
  // Cuts every connection and refuses new ones until back: the server as
  // a person meets it when the network goes.
  void down() {
    std::lock_guard lock(mu_);
    away_ = true;
    for (auto& c : conns_) {
      (void)c->far->Close();
      (void)c->up->Close();
    }
  }
  void back() { away_ = false; }
  // Every command so far, upper-cased up to the first argument that is not
  // a keyword (for example "UID STORE 1:3 +FLAGS.SILENT (\Seen)").
  std::vector<std::string> commands() {
    std::lock_guard lock(mu_);
    return commands_;
  }
  // The commands after the first mark commands, those starting with prefix.
  std::vector<std::string> since(size_t mark, std::string_view prefix = "") {
    auto all = commands();
    std::vector<std::string> out;
    for (size_t i = mark; i < all.size(); ++i) {
      if (all[i].starts_with(prefix)) out.push_back(all[i]);
    }
    return out;
  }
  // The same, without the commands of connections that wait in IDLE or
  // examine a folder: those of the session connection alone.
  std::vector<std::string> session(size_t mark, std::string_view prefix = "") {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (size_t i = mark; i < commands_.size(); ++i) {
      if (watchers_.count(conn_[i]) == 0 && commands_[i].starts_with(prefix)) out.push_back(commands_[i]);
    }
    return out;
  }
  size_t mark() {
    std::lock_guard lock(mu_);
    return commands_.size();
  }
  // Blocks until a command starting with prefix was recorded after mark.
  void waitFor(size_t mark, std::string_view prefix) {
    while (since(mark, prefix).empty()) std::this_thread::yield();
  }

 private:
  struct Pipe {
    std::unique_ptr<net::Conn> far, up;
    std::mutex writeMu;  // replies of the server and injected ones
  };
  static std::optional<std::string> readLine(base::BufferedReader& r) {
    std::string line;
    for (;;) {
      auto b = r.ReadByte();
      if (!b) return std::nullopt;
      line += static_cast<char>(*b);
      if (*b == '\n') return line;
    }
  }
  // The size of the literal announced at the end of line; -1 for none.
  static int64_t literal(const std::string& line) {
    auto close = line.rfind('}');
    auto open = line.rfind('{');
    if (close == std::string::npos || open == std::string::npos || open > close || close + 3 != line.size()) {
      return -1;
    }
    std::string n = line.substr(open + 1, close - open - 1);
    if (!n.empty() && n.back() == '+') n.pop_back();
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoll(n);
  }
  // Reads past the literals of a command that was answered here; false
  // when the connection ended.
  bool dropLiteral(base::BufferedReader& r, std::string line) {
    for (;;) {
      int64_t n = literal(line);
      if (n < 0 || line.find("+}") == std::string::npos) return true;
      for (int64_t i = 0; i < n; ++i) {
        if (!r.ReadByte()) return false;
      }
      auto next = readLine(r);
      if (!next) return false;
      line = *next;
    }
  }
  void fromClient(Pipe& p) {
    base::BufferedReader r(p.far.get());
    bool inCommand = false;
    for (;;) {
      auto line = readLine(r);
      if (!line) break;
      std::string text = line->substr(0, line->size() - (line->ends_with("\r\n") ? 2 : 1));
      if (!inCommand) {
        auto sp = text.find(' ');
        std::string tag = text.substr(0, sp);
        std::string rest = sp == std::string::npos ? text : text.substr(sp + 1);
        {
          std::lock_guard lock(mu_);
          commands_.push_back(rest);
          conn_.push_back(&p);
          if (rest == "IDLE" || rest.starts_with("EXAMINE")) watchers_.insert(&p);
        }
        if (inject && sp != std::string::npos) {
          if (auto reply = inject(tag, rest)) {
            {
              std::lock_guard lock(p.writeMu);
              (void)p.far->Write(*reply);
            }
            // A non-synchronising literal follows anyway: drop it with the
            // rest of the command.
            if (!dropLiteral(r, *line)) break;
            continue;
          }
        }
      }
      if (!p.up->Write(*line)) break;
      int64_t n = literal(*line);
      inCommand = n >= 0;
      if (n > 0) {
        std::string bytes(static_cast<size_t>(n), '\0');
        for (auto& ch : bytes) {
          auto b = r.ReadByte();
          if (!b) return;
          ch = static_cast<char>(*b);
        }
        if (!p.up->Write(bytes)) break;
      }
    }
    (void)p.up->Close();
  }
  void fromServer(Pipe& p) {
    base::BufferedReader r(p.up.get());
    // A response's literals go out under the same hold as the line that
    // announces them: an injected reply in between would land in the literal.
    std::unique_lock<std::mutex> held;
    int64_t pending = -1;  // bytes of a literal still to come; -1 outside one
    for (;;) {
      auto line = readLine(r);
      if (!line) break;
      std::string out = rewrite ? rewrite(*line) : *line;
      if (!held) held = std::unique_lock(p.writeMu);
      if (!p.far->Write(out)) break;
      std::string rest = *line;
      if (pending >= 0) {
        if (pending >= static_cast<int64_t>(rest.size())) {
          pending -= static_cast<int64_t>(rest.size());
          continue;
        }
        rest.erase(0, static_cast<size_t>(pending));
        pending = -1;
      }
      pending = literal(rest);
      if (pending < 0) held = {};
    }
    held = {};
    (void)p.far->Close();
  }

  uint16_t port_;
  std::atomic<bool> away_{false};
  std::mutex mu_;
  std::vector<std::shared_ptr<Pipe>> conns_;
  std::vector<std::thread> threads_;
  std::vector<std::string> commands_;
  std::vector<const Pipe*> conn_;  // the connection of each command
  std::set<const Pipe*> watchers_;
};

}  // namespace ostrel::engine::testing
