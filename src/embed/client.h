// Vectors of meaning from an HTTP embeddings endpoint ("/embeddings" form),
// their compact signed-byte encoding and their score.
//
// A vector as stored and compared is one signed byte per dimension, -127 to
// 127 (never -128): the model's unit vector times 127, held in a
// std::string so that the store keeps it as it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/similarity.h"

namespace ostrel::embed {

using Vector = std::string;

// One embeddings endpoint.
class Config {
 public:
  Config() = default;
  Config(std::string url, std::string model, std::string key)
      : URL(std::move(url)), Model(std::move(model)), key_(std::move(key)) {}

  std::string URL;    // base address, such as "http://127.0.0.1:8080/v1"; trailing "/" ignored
  std::string Model;  // the model name sent with every request

  // Model, " @ " and URL without trailing "/": the vector-space id of vectors
  // made through an endpoint other than the local server.
  std::string Space() const;
  // The bearer key; empty sends no Authorization header. Never logged.
  const std::string& Key() const { return key_; }

 private:
  std::string key_;
};

// The vectors of texts, in their order, one each. Nothing is sent for an
// empty list. One POST of at most 120 s (the caller's context may end it
// sooner), redirects not followed, at most 256 MiB of answer. Fails as a
// whole, never with a partial result:
//   "no se puede conectar con <url>: <cause>" when no answer came;
//   "<status line>: <detail>" for a refusal or an answer that is not the
//     response object (the server's message or the trimmed body, cut at 300
//     bytes and then ended with "…");
//   "el servidor devolvió N vectores para M textos";
//   "el servidor devolvió un vector vacío o fuera de orden" for an index out
//     of range or given twice, or an empty vector.
base::Result<std::vector<Vector>> Embed(const base::Context& ctx, std::string_view url, std::string_view model,
                                        std::string_view key, const std::vector<std::string>& texts);
inline base::Result<std::vector<Vector>> Embed(const base::Context& ctx, const Config& cfg,
                                               const std::vector<std::string>& texts) {
  return Embed(ctx, cfg.URL, cfg.Model, cfg.Key(), texts);
}

// The byte form of a float vector: scaled to length 1 (a zero vector stays
// zero), times 127, rounded half away from zero, clamped to ±127.
Vector Quantize(const std::vector<float>& v);

// The score of two byte vectors, about their cosine (one function for the
// whole program: the store ranks with the same).
using base::Similarity;

}  // namespace ostrel::embed
