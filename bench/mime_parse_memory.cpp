// Peak memory of Parse on a 50 MB message with one base64 attachment: what
// it holds beyond the input at its highest, against the decoded size. The
// bound is the decoded data plus a small constant; past it the run fails.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "mime/build_writer.h"
#include "mime/parse.h"

namespace {

std::atomic<size_t> live{0};
std::atomic<size_t> peak{0};

// Each block carries its size in front, so that a delete knows what it frees.
constexpr size_t kFront = alignof(std::max_align_t);

void* allocate(size_t n) {
  void* p = std::malloc(n + kFront);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  size_t now = live.fetch_add(n, std::memory_order_relaxed) + n;
  size_t top = peak.load(std::memory_order_relaxed);
  while (now > top && !peak.compare_exchange_weak(top, now, std::memory_order_relaxed)) {
  }
  return static_cast<char*>(p) + kFront;
}

void release(void* p) {
  if (!p) return;
  void* block = static_cast<char*>(p) - kFront;
  live.fetch_sub(*static_cast<size_t*>(block), std::memory_order_relaxed);
  std::free(block);
}

constexpr size_t kSmall = 1 << 20;  // what beyond the decoded data is allowed

std::string largeMessage() {
  std::string pdf(37'000'000, '\0');
  uint32_t x = 26;
  for (char& c : pdf) {
    x = x * 1664525 + 1013904223;
    c = static_cast<char>(x >> 24);
  }
  return "From: ana@example.com\r\nSubject: informe\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"=_b\"\r\n\r\n--=_b\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\nAdjunto el informe.\r\n--=_b\r\n"
         "Content-Type: application/pdf; name=\"informe.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         ostrel::mime::encodeBase64Lines(pdf) + "--=_b--\r\n";
}

void BM_ParseLargeAttachment(benchmark::State& state) {
  const std::string raw = largeMessage();
  size_t over = 0;
  size_t decoded = 0;
  for (auto _ : state) {
    size_t before = live.load();
    peak.store(before);
    {
      auto p = ostrel::mime::Parse(raw);
      if (!p || p->Parts.size() != 1) {
        state.SkipWithError("the attachment was not read");
        return;
      }
      decoded = p->Parts[0].Data.size();
    }
    over = peak.load() - before - decoded;
  }
  state.counters["input_MB"] = static_cast<double>(raw.size()) / 1e6;
  state.counters["decoded_MB"] = static_cast<double>(decoded) / 1e6;
  state.counters["beyond_decoded_KB"] = static_cast<double>(over) / 1e3;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(raw.size()));
  if (over > kSmall) state.SkipWithError("Parse held more than the input, the decoded data and 1 MiB");
}
BENCHMARK(BM_ParseLargeAttachment)->Unit(benchmark::kMillisecond);

}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
