// SORT and THREAD (RFC 5256) on the client side: records, command arguments
// and response readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "imap/decoder.h"
#include "imap/encoder.h"
#include "imap/types.h"

namespace ostrel::imap {

using SortKey = std::string;

struct SortCriterion {
  SortKey Key;  // ARRIVAL, CC, DATE, FROM, SIZE, SUBJECT, TO, …
  bool Reverse = false;
};
struct SortOptions {
  imap::SearchCriteria SearchCriteria;
  std::vector<SortCriterion> SortCriteria;
};
struct ThreadOptions {
  ThreadAlgorithm Algorithm;  // one of CapSet::ThreadAlgorithms
  imap::SearchCriteria SearchCriteria;
};
// One thread: a chain of messages, each the parent of the next, and the
// branches below the chain's last message.
struct ThreadData {
  std::vector<uint32_t> Chain;
  std::vector<ThreadData> SubThreads;
  bool operator==(const ThreadData&) const = default;
};

// "(REVERSE DATE SUBJECT) UTF-8 key" and "ALGORITHM UTF-8 key".
void WriteSortArgs(Encoder& enc, const SortOptions& opts);
void WriteThreadArgs(Encoder& enc, const ThreadOptions& opts);

// The rest of an untagged SORT: numbers in the server's order.
base::Status ReadSortResponse(Decoder& dec, std::vector<uint32_t>* nums);
// The rest of an untagged THREAD: its thread lists ("in thread-list: %w").
base::Status ReadThreadResponse(Decoder& dec, std::vector<ThreadData>* threads);

}  // namespace ostrel::imap
