// The IMAP codec's hot paths: decoding response data, number-set inserts and
// look-ups, and mailbox-name encoding.
#include <benchmark/benchmark.h>

#include <random>

#include "imap/decoder.h"
#include "imap/encoder.h"
#include "imap/numset.h"
#include "imap/types.h"
#include "imap/utf7.h"

using namespace ostrel;

// Measures the codec in memory, with no socket or server. Inputs are built before each timed loop
// from fixed text or a fixed seed, so every run does the same work. Decoding counts bytes and set
// building counts inserts, while the name round trip reports time alone.
static void BM_DecodeFlagLines(benchmark::State& state) {
  std::string in;
  for (int i = 0; i < 1000; ++i) {
    in += "* " + std::to_string(i + 1) + " FETCH (UID " + std::to_string(5000 + i) +
          " FLAGS (\\Seen $Forwarded \\Flagged) INTERNALDATE \" 7-Jul-2024 09:05:00 +0200\" BODY[] {12}\r\nHello world!)\r\n";
  }
  for (auto _ : state) {
    // The decoder consumes its source, so each round needs a new reader chain over the same text.
    base::StringReader src(in);
    base::BufferedReader br(&src);
    imap::Decoder dec(&br, imap::ConnSide::Client);
    // Testing Err as well as the end stops the loop on input that fails to parse.
    while (!dec.AtEOF() && !dec.Err()) {
      std::string s;
      uint32_t n;
      dec.Special('*');
      dec.SP();
      dec.ExpectNumber(&n);
      dec.SP();
      dec.ExpectAtom(&s);
      dec.SP();
      (void)dec.ExpectList([&]() -> base::Status {
        // Runs once per list item: a name, a space, then a value read according to the name. A
        // name that matches none of the tests is taken for the body, so a new item in the input
        // needs its own branch.
        dec.ExpectAtom(&s);
        dec.SP();
        if (s == "FLAGS") return imap::ExpectFlagList(dec) ? base::Status() : base::Fail(*dec.Err());
        if (s == "INTERNALDATE") return imap::ExpectDateTime(dec) ? base::Status() : base::Fail(*dec.Err());
        if (s == "UID") return dec.ExpectNumber(&n) ? base::Status() : base::Fail(*dec.Err());
        // BODY[]
        dec.DiscardUntilByte(' ');
        dec.SP();
        std::string body;
        return dec.String(&body) ? base::Status() : base::Fail(*dec.Err());
      });
      dec.ExpectCRLF();
    }
    benchmark::DoNotOptimize(dec.ReadBytes());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_DecodeFlagLines);

static void BM_NumSetRandomInserts(benchmark::State& state) {
  std::mt19937 rng(1);
  std::vector<uint32_t> nums(static_cast<size_t>(state.range(0)));
  // Adding 1 gives 1 to 1,000,000, as 0 is no valid UID. Duplicates occur: 100,000 draws hold
  // roughly 4,800 repeats.
  for (auto& n : nums) n = rng() % 1000000 + 1;
  for (auto _ : state) {
    // A new set each round, or later rounds would only add numbers already present.
    imap::UIDSet set;
    for (uint32_t n : nums) set.AddNum(n);
    // A single look-up that hits, as nums[0] was inserted; the item count leaves it out.
    benchmark::DoNotOptimize(set.Contains(nums[0]));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NumSetRandomInserts)->Arg(1000)->Arg(100000);

static void BM_UTF7RoundTrip(benchmark::State& state) {
  // Mixes ASCII, accented letters and Japanese, so the encoder has to switch in and out of its
  // base64 runs.
  const std::string name = "Archiv/2024/Entwürfe für das Büro/日本語のメール";
  for (auto _ : state) {
    auto wire = imap::utf7::Encode(name);
    auto back = imap::utf7::Decode(wire);
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_UTF7RoundTrip);
