// What the files of the embedding component share and tests reach.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "net/http_client.h"

namespace ostrel::embed::detail {

// The embeddings requests' client (and the readiness probe's): 120 s in all,
// no redirects followed, at most 256 MiB of answer.
const net::HTTPClient& EmbeddingClient();

// Counts the bytes of a download and hands the count to report at most once
// per 150 ms (the first write always reports; the last one may not).
class ModelProgress {
 public:
  ModelProgress(std::function<void(int64_t)> report, const base::Clock& clock)
      : report_(std::move(report)), clock_(&clock) {}
  void Write(size_t n);
  int64_t Bytes() const { return bytes_; }

 private:
  std::function<void(int64_t)> report_;
  const base::Clock* clock_;
  int64_t bytes_ = 0;
  std::optional<base::Clock::time_point> last_;
};

// A new file in dir named prefix plus a unique random part, readable and
// writable by its owner only; the path is returned, the file open in *out.
base::Result<std::string> CreateTemp(const std::string& dir, std::string_view prefix, std::FILE** out);

// Who listens on a TCP port of this machine (any address, IPv4 or IPv6):
// nobody, only the process pid, or some other process as well. Read from
// /proc/net/tcp{,6} and the process's descriptors here, from the system's
// TCP table with owning processes on Windows.
enum class PortOwner { None, Child, Stranger };
base::Result<PortOwner> ListenerOwner(uint16_t port, int pid);

}  // namespace ostrel::embed::detail
