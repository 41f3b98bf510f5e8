/*
 * Asks an HTTP embedding service for one vector per text and packs each into signed bytes. Embed
 * builds the JSON request and sends it through a shared client; decode checks the answer's shape
 * and detailOf picks an error text from it. Vectors are placed by the index the server gives, then
 * passed through Quantize, so the result has the order of the input texts.
 */
#include "embed/client.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "embed/internal.h"
#include "net/http_client.h"

namespace ostrel::embed {

namespace {

constexpr size_t kMaxDetail = 300;

// Makes base URLs with and without a trailing slash equal, both for the request path and for
// Space.
std::string_view trimSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

const net::HTTPClient& detail::EmbeddingClient() {
  // Created on first use and shared by all callers; C++ guarantees that concurrent first calls
  // build it once. The body cap is 256 MiB.
  static const net::HTTPClient c([] {
    net::HTTPOptions o;
    o.timeout = std::chrono::seconds(120);
    o.maxRedirects = 0;
    o.maxBody = int64_t{256} << 20;
    return o;
  }());
  return c;
}

namespace {

struct Entry {
  // A missing index counts as 0. That works for a single text; with two, the second entry repeats
  // slot 0 and Embed refuses the answer.
  int64_t index = 0;
  std::vector<float> embedding;
};

struct Answer {
  std::vector<Entry> data;
  base::Json error;  // null when absent
};

// Reads the answer the way a strict typed decoder would: wrong types, an
// index that is not an integer, or a component that is no finite 32-bit
// float make it no response object at all. null stands for absent.
std::optional<Answer> decode(const std::string& body) {
  auto parsed = base::ParseJson(body);
  if (!parsed) return std::nullopt;
  const base::Json& j = *parsed;
  Answer a;
  // An empty Answer differs from nullopt: it is a valid response without vectors and fails later,
  // at the count check in Embed.
  if (j.is_null()) return a;
  if (!j.is_object()) return std::nullopt;
  if (auto e = j.find("error"); e != j.end()) a.error = *e;
  auto d = j.find("data");
  if (d == j.end() || d->is_null()) return a;
  if (!d->is_array()) return std::nullopt;
  for (const base::Json& item : *d) {
    Entry en;
    if (item.is_null()) {
      a.data.push_back(std::move(en));
      continue;
    }
    if (!item.is_object()) return std::nullopt;
    if (auto i = item.find("index"); i != item.end() && !i->is_null()) {
      // Values above the int64 range are refused before the cast, which would turn them negative.
      // Negative integers take the next branch and are refused in Embed, while 1.0 is no integer
      // and is rejected here.
      if (i->is_number_unsigned()) {
        if (i->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        en.index = static_cast<int64_t>(i->get<uint64_t>());
      } else if (i->is_number_integer()) {
        en.index = i->get<int64_t>();
      } else {
        return std::nullopt;
      }
    }
    if (auto v = item.find("embedding"); v != item.end() && !v->is_null()) {
      if (!v->is_array()) return std::nullopt;
      en.embedding.reserve(v->size());
      for (const base::Json& x : *v) {
        if (!x.is_number()) return std::nullopt;
        double f = x.get<double>();
        // Checked before the cast, because converting a double outside the float range is
        // undefined.
        if (!std::isfinite(f) || std::fabs(f) > FLT_MAX) return std::nullopt;
        en.embedding.push_back(static_cast<float>(f));
      }
    }
    a.data.push_back(std::move(en));
  }
  return a;
}

// Prefers error.message, then an error that is itself a string, then the trimmed body, which also
// serves answers that are not JSON. The limit counts bytes.
std::string detailOf(const std::optional<Answer>& a, const std::string& body) {
  std::string d;
  if (a && a->error.is_object() && a->error.contains("message") && a->error["message"].is_string() &&
      !a->error["message"].get<std::string>().empty()) {
    d = a->error["message"].get<std::string>();
  } else if (a && a->error.is_string()) {
    d = a->error.get<std::string>();
  } else {
    d = std::string(base::TrimSpace(body));
  }
  if (d.size() > kMaxDetail) d = d.substr(0, kMaxDetail) + "…";
  return d;
}

}  // namespace

std::string Config::Space() const { return Model + " @ " + std::string(trimSlashes(URL)); }

base::Result<std::vector<Vector>> Embed(const base::Context& ctx, std::string_view url, std::string_view model,
                                        std::string_view key, const std::vector<std::string>& texts) {
  if (texts.empty()) return std::vector<Vector>{};
  base::OrderedJson req;
  req["model"] = std::string(model);
  req["input"] = texts;
  net::HTTPRequest r;
  r.method = "POST";
  r.url = std::string(trimSlashes(url)) + "/embeddings";
  r.body = base::Dump(req);
  r.headers.emplace_back("Content-Type", "application/json");
  if (!key.empty()) r.headers.emplace_back("Authorization", "Bearer " + std::string(key));
  auto resp = detail::EmbeddingClient().Do(ctx, r);
  if (!resp) {
    // A body over the cap is a failed read, not a failed connection.
    if (base::Is(resp.error(), net::ErrBodyTooLarge)) return base::Fail(resp.error());
    return base::Fail(base::Errorf("no se puede conectar con %s: %w", url, resp.error()));
  }
  auto answer = decode(resp->body);
  // A well-formed answer with another status fails too. With status 200 an error object is not
  // looked at here; without data it fails the count check below.
  if (!answer || resp->status != 200) {
    return base::Fail(base::Errorf("%s: %s", resp->statusText, detailOf(answer, resp->body)));
  }
  if (answer->data.size() != texts.size()) {
    return base::Fail(base::Errorf("el servidor devolvió %d vectores para %d textos", answer->data.size(), texts.size()));
  }
  std::vector<Vector> out(texts.size());
  std::vector<bool> filled(texts.size());
  // Entries may come in any order: index 1 followed by 0 fills out[1], then out[0]. As the counts
  // are equal and repeated or out-of-range indexes are refused, every slot is filled when the loop
  // ends.
  for (const Entry& e : answer->data) {
    if (e.index < 0 || e.index >= static_cast<int64_t>(texts.size()) || filled[static_cast<size_t>(e.index)] ||
        e.embedding.empty()) {
      return base::Fail(base::Error("el servidor devolvió un vector vacío o fuera de orden"));
    }
    filled[static_cast<size_t>(e.index)] = true;
    out[static_cast<size_t>(e.index)] = Quantize(e.embedding);
  }
  return out;
}

// Scales v to length 1 and maps each component to -127..127, one byte each. {3, 4} has norm 5,
// giving 0.6 and 0.8, then 76.2 and 101.6, stored as 76 and 102. The original length is lost.
Vector Quantize(const std::vector<float>& v) {
  double sum = 0;
  for (float x : v) sum += static_cast<double>(x) * static_cast<double>(x);
  double norm = std::sqrt(sum);
  // Avoids dividing zero by zero; an all-zero vector stays all zeros.
  if (norm == 0) norm = 1;
  Vector out(v.size(), '\0');
  for (size_t i = 0; i < v.size(); ++i) {
    double q = std::round(static_cast<double>(v[i]) / norm * 127.0);
    if (q > 127) q = 127;
    if (q < -127) q = -127;
    out[i] = static_cast<char>(static_cast<int8_t>(q));
  }
  return out;
}

}  // namespace ostrel::embed
