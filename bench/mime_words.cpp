// Address lists and encoded words over a few thousand real-looking header
// values; reports values per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "mime/address.h"
#include "mime/words.h"

namespace {

using namespace ostrel::mime;

// Both benchmarks build their 3,000 values before the timed loop, so only the parsing is measured.
// The values come from the index alone, without randomness, and are therefore the same on every
// run. An item in the reported rate is one header value, however many addresses or encoded words
// it holds.
const char* const kFirst[] = {"Ana", "José", "María", "Bo", "Łukasz", "Zoë", "Jürgen", "Søren", "Иван", "李"};
const char* const kLast[] = {"Pérez", "García", "Smith", "Müller", "O'Brien", "Nowak", "Ñúñez", "Lee"};

std::vector<std::string> addressValues() {
  std::vector<std::string> out;
  for (int i = 0; i < 3000; ++i) {
    std::string first = kFirst[i % 10], last = kLast[i % 8];
    std::string email = "user" + std::to_string(i) + "@example" + std::to_string(i % 7) + ".com";
    switch (i % 6) {
      case 0: out.push_back(first + " " + last + " <" + email + ">"); break;
      case 1: out.push_back("\"" + last + ", " + first + "\" <" + email + ">, other" + email); break;
      case 2: out.push_back(EncodeWords(first + " " + last) + " <" + email + ">"); break;
      case 3: out.push_back("Equipo: " + email + ", " + first + " <b" + email + ">;"); break;
      // Mixes a name given as a comment, an angle bracket that is never closed and an address
      // without brackets.
      case 4: out.push_back(email + " (" + first + "), broken <x@y, " + first + " " + email); break;
      default: out.push_back("=?iso-8859-1?q?Jos=E9?= <" + email + ">; " + email); break;
    }
  }
  return out;
}

std::vector<std::string> wordValues() {
  std::vector<std::string> out;
  for (int i = 0; i < 3000; ++i) {
    std::string s = std::string("Re: Informe ") + kLast[i % 8] + " " + std::to_string(i);
    // 4 divides 8, so each case meets just two surnames: Q gets Pérez and O'Brien, B gets García
    // and Nowak, one accented and one plain each.
    switch (i % 4) {
      case 0: out.push_back(EncodeWords(s, WordEncoding::Q)); break;
      case 1: out.push_back(EncodeWords(s, WordEncoding::B)); break;
      case 2: out.push_back("[lista] =?koi8-r?b?8NLJ18XU?= " + s); break;
      // Holds no encoded word, so it times text with nothing to decode.
      default: out.push_back("Plain ascii subject number " + std::to_string(i)); break;
    }
  }
  return out;
}

void BM_ParseAddressList(benchmark::State& state) {
  auto values = addressValues();
  for (auto _ : state) {
    for (const auto& v : values) benchmark::DoNotOptimize(ParseAddressList(v));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}
BENCHMARK(BM_ParseAddressList);

void BM_DecodeWords(benchmark::State& state) {
  auto values = wordValues();
  for (auto _ : state) {
    for (const auto& v : values) benchmark::DoNotOptimize(DecodeWords(v));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values.size()));
}
BENCHMARK(BM_DecodeWords);

}  // namespace
