// SORT and THREAD: command arguments and response readers.
#include "imap/sort_thread.h"

#include "base/format.h"
#include "imap/search.h"

namespace ostrel::imap {

namespace {


// Reads one parenthesized thread into t, calling itself for each branch. Numbers extend the chain
// until the first nested list; after that, only lists are accepted. "(2 5 (7 8))" gives the chain
// 2, 5 and one sub-thread with the chain 7, 8.
base::Status readThreadList(Decoder& dec, ThreadData* t) {
  auto r = dec.List([&]() -> base::Status {
    uint32_t n;
    if (t->SubThreads.empty() && dec.Number(&n)) {
      t->Chain.push_back(n);
      return {};
    }
    // Number also answers false when decoding fails, so the error is checked before the element is
    // tried as a nested list.
    if (dec.Err()) return base::Fail(DecodeError(dec));
    ThreadData sub;
    if (auto st = readThreadList(dec, &sub); !st) return st;
    t->SubThreads.push_back(std::move(sub));
    return {};
  });
  if (!r) return base::Fail(r.error());
  if (!*r) {
    // No list was next, which leaves no error behind; the failed expectation records one for
    // DecodeError to report.
    dec.Expect(false, "thread-list");
    return base::Fail(DecodeError(dec));
  }
  return {};
}

}  // namespace

// REVERSE applies to the one key after it, so it is repeated per criterion. The charset is always
// written, so no ASCII check is needed as in SEARCH.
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
    if (!dec.ExpectNumber(&n)) return base::Fail(DecodeError(dec));
    if (nums) nums->push_back(n);
  }
  // SP answers false both at the end of the numbers and on a decoding error; this check tells them
  // apart.
  if (dec.Err()) return base::Fail(DecodeError(dec));
  return {};
}

base::Status ReadThreadResponse(Decoder& dec, std::vector<ThreadData>* threads) {
  while (dec.SP()) {
    ThreadData t;
    if (auto st = readThreadList(dec, &t); !st) return base::Fail(base::Errorf("in thread-list: %w", st.error()));
    // Threads are appended, so several untagged responses add up in one vector.
    if (threads) threads->push_back(std::move(t));
  }
  if (dec.Err()) return base::Fail(base::Errorf("in thread-list: %w", DecodeError(dec)));
  return {};
}

}  // namespace ostrel::imap

// The client's SORT and THREAD

#include "imap/families.h"

namespace ostrel::imap {

base::Result<std::vector<uint32_t>> SortCommand::Wait() {
  if (auto st = result(); !st) return base::Fail(st.error());
  return nums_;
}

base::Result<std::vector<ThreadData>> ThreadCommand::Wait() {
  if (auto st = result(); !st) return base::Fail(st.error());
  return data_;
}

std::shared_ptr<SortCommand> Client::Sort(const SortOptions& opts) {
  std::shared_ptr<SortCommand> cmd(new SortCommand());
  auto enc = beginCommand("SORT", cmd);
  WriteSortArgs(enc->Enc(), opts);
  enc->End();
  return cmd;
}

// Differs from Sort in the command name alone. The numbers in the result are then UIDs, which
// their type does not show, so the caller must remember which command it sent.
std::shared_ptr<SortCommand> Client::UIDSort(const SortOptions& opts) {
  std::shared_ptr<SortCommand> cmd(new SortCommand());
  auto enc = beginCommand("UID SORT", cmd);
  WriteSortArgs(enc->Enc(), opts);
  enc->End();
  return cmd;
}

std::shared_ptr<ThreadCommand> Client::Thread(const ThreadOptions& opts) {
  std::shared_ptr<ThreadCommand> cmd(new ThreadCommand());
  auto enc = beginCommand("THREAD", cmd);
  WriteThreadArgs(enc->Enc(), opts);
  enc->End();
  return cmd;
}

std::shared_ptr<ThreadCommand> Client::UIDThread(const ThreadOptions& opts) {
  std::shared_ptr<ThreadCommand> cmd(new ThreadCommand());
  auto enc = beginCommand("UID THREAD", cmd);
  WriteThreadArgs(enc->Enc(), opts);
  enc->End();
  return cmd;
}

// Without a pending command the numbers are still read and then dropped, as in handleSearch.
base::Status Client::families::handleSort(Client& c) {
  auto cmd = findPending<SortCommand>(c);
  return ReadSortResponse(*c.dec_, cmd ? &cmd->nums_ : nullptr);
}

base::Status Client::families::handleThread(Client& c) {
  auto cmd = findPending<ThreadCommand>(c);
  return ReadThreadResponse(*c.dec_, cmd ? &cmd->data_ : nullptr);
}

}  // namespace ostrel::imap
