// A body sink that keeps only the first bytes of an answer: a photo or an
// error page is read whole off the wire (within the client's own cap) but at
// most the kept bytes stay in memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace ostrel::net {

class CappedSink final : public HTTPBodySink {
 public:
  explicit CappedSink(size_t keep) : keep_(keep) {}
  base::Status Write(std::string_view piece) override {
    if (data_.size() < keep_) data_.append(piece.substr(0, keep_ - data_.size()));
    return {};
  }
  void Discard() override { data_.clear(); }
  const std::string& Data() const { return data_; }
  std::string Take() { return std::move(data_); }

 private:
  size_t keep_;
  std::string data_;
};

}  // namespace ostrel::net
