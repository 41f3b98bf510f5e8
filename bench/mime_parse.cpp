// Parse throughput against GMime 3 on one generated mix of mail: 40 % plain
// text, 40 % multipart/alternative with quoted-printable text and HTML, 20 %
// with a base64 PDF of 200 KB or 1 MB (1,000 messages). Each parser reads
// every message and decodes every leaf; the table after the run gives both
// rates and their ratio per kind and for the whole mix.
#include <benchmark/benchmark.h>
#include <gmime/gmime.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "mime/build_writer.h"
#include "mime/parse.h"

namespace {

using namespace ostrel::mime;

// mix() builds the messages once and files their indexes by kind, so BM_Parse and BM_GMime read
// identical bytes in the same order. The generators put random prose and attachments under a
// common header, and gmimeInput() copies the results into GMime's own arrays on first use. main
// registers one benchmark per parser and kind, and CompareReporter stores each rate under the
// benchmark's name, from which main pairs the two sides for the table.
const char kHeader[] =
    "Return-Path: <ana@example.com>\r\nDelivered-To: bo@example.com\r\n"
    "Date: Tue, 1 Jul 2003 10:52:37 +0200\r\n"
    "From: =?utf-8?q?Ana_P=C3=A9rez?= <ana@example.com>\r\nTo: Bo <bo@example.com>, cy@example.com\r\n"
    "Subject: =?utf-8?q?Re=3A_Informe_de_ma=C3=B1ana?=\r\nMIME-Version: 1.0\r\n";

// The accented words put bytes above 127 into the bodies, so the quoted-printable leaves have
// escapes to decode.
const char* const kWords[] = {"informe", "mañana", "reunión", "presupuesto", "equipo", "proyecto", "café",
                              "revisión", "entrega", "semana", "cliente", "factura", "según", "también",
                              "the", "report", "meeting", "budget", "de", "la", "y", "en", "el", "para"};

// Prose with LF line ends of about 70 characters.
std::string prose(std::mt19937& rng, size_t bytes) {
  std::string out, line;
  // out grows by whole lines, so the result ends in a line feed and can run a little past the size
  // asked for.
  while (out.size() < bytes) {
    line += kWords[rng() % std::size(kWords)];
    // Lengths are in bytes. A line of 66 still takes a space and another word, at most the 11
    // bytes of presupuesto, so with its full stop it reaches 79 at the longest.
    if (line.size() > 66) {
      out += line + ".\n";
      line.clear();
    } else {
      line += ' ';
    }
  }
  return out;
}

// Expects bare LF input; a CRLF already there would come out as CR CR LF.
std::string crlf(std::string_view lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Leaves the header block open: the caller adds the content fields and the blank line that ends
// it.
std::string header(int i) {
  return std::string(kHeader) + "Message-ID: <" + std::to_string(i) + ".bench@mail.example.com>\r\n";
}

std::string plainMessage(std::mt19937& rng, int i) {
  return header(i) + "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
         crlf(prose(rng, 2000 + rng() % 6000));
}

std::string alternativeMessage(std::mt19937& rng, int i) {
  std::string text = prose(rng, 2000 + rng() % 4000);
  std::string html = "<html><body>\n";
  for (size_t at = 0; at < text.size();) {
    // Relies on prose() ending every line, the last included, with a line feed, so find always
    // succeeds. For "ab.\n" nl is 3, the paragraph is "ab." and at becomes 4, the size, which ends
    // the loop.
    size_t nl = text.find('\n', at);
    html += "<p style=\"margin:0 0 8px 0;font-family:Arial\">" + text.substr(at, nl - at) + "</p>\n";
    at = nl + 1;
  }
  html += "</body></html>\n";
  // In quoted-printable text '=' is followed by hex digits or a line break, so a boundary starting
  // with "=_" cannot turn up inside a leaf.
  return header(i) +
         "Content-Type: multipart/alternative; boundary=\"=_alt\"\r\n\r\n--=_alt\r\n"
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
         encodeQP(text) +
         "\r\n--=_alt\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
         encodeQP(html) + "\r\n--=_alt--\r\n";
}

std::string attachmentMessage(std::mt19937& rng, int i, size_t pdfBytes) {
  // compressed streams look random
  std::string pdf = "%PDF-1.4\n";
  while (pdf.size() < pdfBytes) pdf.push_back(static_cast<char>(rng()));
  // The closing boundary follows the base64 text directly, so encodeBase64Lines has to end its
  // output with a line break.
  return header(i) +
         "Content-Type: multipart/mixed; boundary=\"=_mix\"\r\n\r\n--=_mix\r\n"
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
         crlf(prose(rng, 1500)) +
         "\r\n--=_mix\r\nContent-Type: application/pdf; name=\"informe.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"informe.pdf\"\r\n\r\n" +
         encodeBase64Lines(pdf) + "--=_mix--\r\n";
}

struct Mix {
  std::vector<std::string> messages;
  std::map<std::string, std::vector<size_t>> kinds;  // indexes of messages, by kind
};

const Mix& mix() {
  static const Mix m = [] {
    Mix out;
    // The fixed seed gives the same mails on every run. The generators take remainders of the raw
    // output, which the standard fixes for mt19937, unlike the results of its distributions.
    std::mt19937 rng(26);
    for (int i = 0; i < 1000; ++i) {
      // Slots 0 to 3 are plain, 4 to 7 alternative, 8 a 200 KB attachment and 9 one of 1 MB, so
      // 1,000 messages hold 400, 400, 100 and 100. Message 457 has slot 7 and is an alternative.
      int slot = i % 10;
      std::string kind;
      if (slot < 4) {
        kind = "plain";
        out.messages.push_back(plainMessage(rng, i));
      } else if (slot < 8) {
        kind = "alternative";
        out.messages.push_back(alternativeMessage(rng, i));
      } else {
        kind = "attachment";
        out.messages.push_back(attachmentMessage(rng, i, slot == 8 ? 200 * 1000 : 1000 * 1000));
      }
      out.kinds[kind].push_back(out.messages.size() - 1);
      // Every message is listed twice, under its own kind and under the whole mix.
      out.kinds["mix"].push_back(out.messages.size() - 1);
    }
    return out;
  }();
  return m;
}

// GMime's side: construct the message, read the subject, write every leaf's
// decoded content to a null stream.
struct GMimeInput {
  // In the order of mix().messages, so an index from Mix::kinds picks the same mail for both
  // parsers.
  std::vector<GByteArray*> arrays;
  GMimeStream* null = nullptr;
};

const GMimeInput& gmimeInput() {
  static const GMimeInput in = [] {
    // The static initializer runs this once, before any GMime object is made.
    g_mime_init();
    GMimeInput out;
    for (const auto& m : mix().messages) {
      GByteArray* a = g_byte_array_sized_new(static_cast<guint>(m.size()));
      g_byte_array_append(a, reinterpret_cast<const guint8*>(m.data()), static_cast<guint>(m.size()));
      out.arrays.push_back(a);
    }
    out.null = g_mime_stream_null_new();
    return out;
  }();
  return in;
}

void writeLeaf(GMimeObject*, GMimeObject* part, gpointer data) {
  // The walk also visits multipart containers, which hold no content of their own; their leaves
  // get their own calls.
  if (!GMIME_IS_PART(part)) return;
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
  // The wrapper undoes the transfer encoding as it writes, so the decoding is done although the
  // null stream drops the bytes.
  if (content) g_mime_data_wrapper_write_to_stream(content, static_cast<GMimeStream*>(data));
}

void gmimeParse(const GMimeInput& in, size_t i) {
  GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(in.arrays[i]);
  // The next iteration parses the same array again, so the stream must not free it when released.
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
  if (msg) {
    benchmark::DoNotOptimize(g_mime_message_get_subject(msg));
    g_mime_message_foreach(msg, writeLeaf, in.null);
    g_object_unref(msg);
  }
  g_object_unref(parser);
  g_object_unref(stream);
}

// Counts the raw, still encoded mail, so both parsers' rates are per byte of input.
int64_t kindBytes(const std::vector<size_t>& idx) {
  int64_t bytes = 0;
  for (size_t i : idx) bytes += static_cast<int64_t>(mix().messages[i].size());
  return bytes;
}

void BM_Parse(benchmark::State& state, const std::string& kind) {
  const auto& idx = mix().kinds.at(kind);
  for (auto _ : state) {
    for (size_t i : idx) benchmark::DoNotOptimize(Parse(mix().messages[i]));
  }
  state.SetBytesProcessed(state.iterations() * kindBytes(idx));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(idx.size()));
}

void BM_GMime(benchmark::State& state, const std::string& kind) {
  const auto& idx = mix().kinds.at(kind);
  // Fetched before the timed loop, so copying the mails into GMime's arrays is not measured.
  const auto& in = gmimeInput();
  for (auto _ : state) {
    for (size_t i : idx) gmimeParse(in, i);
  }
  state.SetBytesProcessed(state.iterations() * kindBytes(idx));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(idx.size()));
}

// Each name has to be a key of Mix::kinds, since the lookups use at(), which throws for an unknown
// one.
const char* const kKinds[] = {"plain", "alternative", "attachment", "mix"};

// Keeps each run's rate so the comparison can be printed after the usual output.
class CompareReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      // with repetitions the mean stands for the runs
      bool mean = r.run_type == Run::RT_Aggregate && r.aggregate_name == "mean";
      // Single runs and the mean pass; other aggregates, such as the median or the deviation,
      // would overwrite the rate with something else.
      if (r.run_type != Run::RT_Iteration && !mean) continue;
      auto it = r.counters.find("bytes_per_second");
      // run_name lacks the aggregate's suffix, so the mean goes under the same key as its runs and
      // replaces their value.
      if (it != r.counters.end()) rates[r.run_name.str()] = it->second.value / 1e6;
    }
  }
  std::map<std::string, double> rates;  // MB/s by benchmark name
};

}  // namespace

int main(int argc, char** argv) {
  for (const char* kind : kKinds) {
    std::string k = kind;
    benchmark::RegisterBenchmark(("Parse/" + k).c_str(), BM_Parse, k)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("GMime/" + k).c_str(), BM_GMime, k)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  // Initialize takes out the flags it knows; anything left over is an error.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Also builds the mix before the first benchmark runs.
  std::printf("mix: %zu messages, %.1f MB\n", mix().messages.size(), double(kindBytes(mix().kinds.at("mix"))) / 1e6);
  CompareReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-12s %12s %12s %8s\n", "kind", "Parse MB/s", "GMime MB/s", "ratio");
  for (const char* kind : kKinds) {
    auto ours = reporter.rates.find(std::string("Parse/") + kind);
    auto theirs = reporter.rates.find(std::string("GMime/") + kind);
    // A filter on the command line can leave out either side, and then there is no ratio to print.
    if (ours == reporter.rates.end() || theirs == reporter.rates.end()) continue;
    // Above 1 means Parse is faster: 300 MB/s against 200 prints 1.50x.
    std::printf("%-12s %12.1f %12.1f %7.2fx\n", kind, ours->second, theirs->second, ours->second / theirs->second);
  }
  benchmark::Shutdown();
  return 0;
}
