// SORT and THREAD: command arguments and response readers.
#include "imap/sort_thread.h"

#include "base/format.h"
#include "imap/search.h"

namespace ostrel::imap {

namespace {

base::Error decErr(Decoder& dec) { return dec.Err() ? *dec.Err() : base::Error("imapwire: syntax error"); }

base::Status readThreadList(Decoder& dec, ThreadData* t) {
  auto r = dec.List([&]() -> base::Status {
    uint32_t n;
    if (t->SubThreads.empty() && dec.Number(&n)) {
      t->Chain.push_back(n);
      return {};
    }
    if (dec.Err()) return base::Fail(decErr(dec));
    ThreadData sub;
    if (auto st = readThreadList(dec, &sub); !st) return st;
    t->SubThreads.push_back(std::move(sub));
    return {};
  });
  if (!r) return base::Fail(r.error());
  if (!*r) {
    dec.Expect(false, "thread-list");
    return base::Fail(decErr(dec));
  }
  return {};
}

}  // namespace

void WriteSortArgs(Encoder& enc, const SortOptions& opts) {
  enc.SP().List(opts.SortCriteria.size(), [&](size_t i) {
    if (opts.SortCriteria[i].Reverse) enc.Atom("REVERSE").SP();
    enc.Atom(opts.SortCriteria[i].Key);
  });
  enc.SP().Atom("UTF-8").SP();
  WriteSearchKey(enc, opts.SearchCriteria);
}

void WriteThreadArgs(Encoder& enc, const ThreadOptions& opts) {
  enc.SP().Atom(opts.Algorithm).SP().Atom("UTF-8").SP();
  WriteSearchKey(enc, opts.SearchCriteria);
}

base::Status ReadSortResponse(Decoder& dec, std::vector<uint32_t>* nums) {
  while (dec.SP()) {
    uint32_t n;
    if (!dec.ExpectNumber(&n)) return base::Fail(decErr(dec));
    if (nums) nums->push_back(n);
  }
  if (dec.Err()) return base::Fail(decErr(dec));
  return {};
}

base::Status ReadThreadResponse(Decoder& dec, std::vector<ThreadData>* threads) {
  while (dec.SP()) {
    ThreadData t;
    if (auto st = readThreadList(dec, &t); !st) return base::Fail(base::Errorf("in thread-list: %w", st.error()));
    if (threads) threads->push_back(std::move(t));
  }
  if (dec.Err()) return base::Fail(base::Errorf("in thread-list: %w", decErr(dec)));
  return {};
}

}  // namespace ostrel::imap
