// Parse throughput over a mixed set of generated messages: plain text,
// multipart/alternative with HTML, 1 MB attachments and deep nesting.
// Reports bytes and messages per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/codecs.h"
#include "mime/parse.h"

namespace {

using namespace ostrel::mime;

const char kHeader[] =
    "Return-Path: <ana@example.com>\r\nDelivered-To: bo@example.com\r\n"
    "Message-ID: <1234.5678@mail.example.com>\r\nDate: Tue, 1 Jul 2003 10:52:37 +0200\r\n"
    "From: =?utf-8?q?Ana_P=C3=A9rez?= <ana@example.com>\r\nTo: Bo <bo@example.com>, cy@example.com\r\n"
    "Subject: =?utf-8?q?Re=3A_Informe_de_ma=C3=B1ana?=\r\nMIME-Version: 1.0\r\n";

std::string lines(size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += "Lorem ipsum dolor sit amet, consectetur adipiscing elit, más texto.\r\n";
  return out;
}

std::string wrap(std::string_view b64) {
  std::string out;
  for (size_t i = 0; i < b64.size(); i += 76) {
    out.append(b64.substr(i, 76));
    out += "\r\n";
  }
  return out;
}

std::vector<std::string> messages() {
  std::vector<std::string> out;
  out.push_back(std::string(kHeader) + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + lines(4000));
  out.push_back(std::string(kHeader) +
                "Content-Type: multipart/alternative; boundary=alt\r\n\r\n--alt\r\n"
                "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
                lines(6000) + "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>" + lines(12000) +
                "</p></body></html>\r\n--alt--\r\n");
  std::string blob(1 << 20, '\0');
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 131 + 7);
  out.push_back(std::string(kHeader) +
                "Content-Type: multipart/mixed; boundary=mix\r\n\r\n--mix\r\nContent-Type: text/plain\r\n\r\n" +
                lines(2000) +
                "--mix\r\nContent-Type: application/pdf; name=\"informe.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
                "Content-Disposition: attachment; filename=\"informe.pdf\"\r\n\r\n" +
                wrap(ostrel::base::EncodeBase64(blob)) + "--mix--\r\n");
  std::string deep = kHeader, tail;
  for (int d = 0; d < 20; ++d) {
    std::string b = "n" + std::to_string(d);
    deep += "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b + "\r\n";
    tail = "\r\n--" + b + "--" + tail;
  }
  out.push_back(deep + "Content-Type: text/plain\r\n\r\n" + lines(1000) + tail);
  return out;
}

void BM_Parse(benchmark::State& state) {
  auto msgs = messages();
  int64_t bytes = 0;
  for (const auto& m : msgs) bytes += static_cast<int64_t>(m.size());
  for (auto _ : state) {
    for (const auto& m : msgs) benchmark::DoNotOptimize(Parse(m));
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(msgs.size()));
}
BENCHMARK(BM_Parse);

}  // namespace
