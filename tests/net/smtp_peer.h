// Runs tests/net/smtp_peer.py (aiosmtpd) on a loopback port and collects the
// events it reports. Header-only so that the engine's tests use it too.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/codecs.h"
#include "base/process.h"
#include "net/testcert.h"

#ifndef OSTREL_SMTP_PEER
#error "OSTREL_SMTP_PEER must name smtp_peer.py"
#endif

namespace ostrel::testing {

class SMTPPeer {
 public:
  // args go to the script; "--cert"/"--key" are added for TLS. Fails the test
  // loudly when Debian's aiosmtpd is missing.
  explicit SMTPPeer(std::vector<std::string> args, const TestCerts* certs = nullptr) {
    if (certs) {
      dir_ = std::filesystem::temp_directory_path() /
             ("smtp-peer-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
      std::filesystem::create_directories(dir_);
      std::ofstream(dir_ / "cert.pem") << certs->CertPEM;
      std::ofstream(dir_ / "key.pem") << certs->KeyPEM;
      args.push_back("--cert=" + (dir_ / "cert.pem").string());
      args.push_back("--key=" + (dir_ / "key.pem").string());
    }
    base::ProcessOptions o;
    // Debian's interpreter, where python3-aiosmtpd lives.
    o.Program = "/usr/bin/python3";
    o.Args = {OSTREL_SMTP_PEER};
    o.Args.insert(o.Args.end(), args.begin(), args.end());
    o.Grace = std::chrono::milliseconds(500);
    o.OnStdoutLine = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      if (line.rfind("PORT ", 0) == 0) {
        port_ = std::stoi(std::string(line.substr(5)));
      } else {
        events_.push_back(nlohmann::json::parse(line, nullptr, false));
      }
      cv_.notify_all();
    };
    o.OnStderr = [this](std::string_view s) {
      std::lock_guard lock(mu_);
      stderr_ += s;
      cv_.notify_all();
    };
    auto p = base::Process::Start(o);
    if (!p) {
      ADD_FAILURE() << p.error().Text();
      return;
    }
    proc_ = std::move(*p);
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return port_ != 0 || proc_->Exited().IsSet(); });
    if (port_ == 0) ADD_FAILURE() << "the SMTP peer did not start (is python3-aiosmtpd installed?): " << stderr_;
  }
  ~SMTPPeer() {
    proc_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  uint16_t Port() const { return static_cast<uint16_t>(port_); }

  // The events so far.
  std::vector<nlohmann::json> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Waits until n events arrived (the peer reports after it answered).
  std::vector<nlohmann::json> WaitEvents(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return events_.size() >= n || proc_->Exited().IsSet(); });
    return events_;
  }
  // Waits until n events of one kind arrived; returns that kind's events.
  std::vector<nlohmann::json> WaitOf(const std::string& ev, size_t n) {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] {
        size_t k = 0;
        for (auto& e : events_) k += e.value("ev", "") == ev;
        return k >= n || proc_->Exited().IsSet();
      });
    }
    return Of(ev);
  }
  std::vector<nlohmann::json> Of(const std::string& ev) {
    std::vector<nlohmann::json> out;
    for (auto& e : Events()) {
      if (e.value("ev", "") == ev) out.push_back(e);
    }
    return out;
  }
  // The messages received, unstuffed.
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (auto& e : Of("data")) out.push_back(base::DecodeBase64Lenient(e.value("b64", "")));
    return out;
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path dir_;
  std::unique_ptr<base::Process> proc_;
  std::mutex mu_;
  std::condition_variable cv_;
  int port_ = 0;
  std::string stderr_;
  std::vector<nlohmann::json> events_;
};

}  // namespace ostrel::testing
