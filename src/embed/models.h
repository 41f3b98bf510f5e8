// The two quantised forms of the bge-m3 model that meaning search runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::embed {

// "Q4" or "Q8"; every operation reads any other text as "Q8".
using Model = std::string;

struct ModelSpec {
  std::string File;    // name in the model folder
  std::string URL;     // where it is downloaded from
  std::string SHA256;  // expected digest, 64 lower-case hex digits
  std::string Space;   // vector-space id stored with every vector it makes
  int64_t Size = 0;    // exact size of the file in bytes
};

// The model table; tests hand the runtime one of their own.
struct Models {
  ModelSpec Q4;
  ModelSpec Q8;
  const ModelSpec& Spec(std::string_view model) const { return model == "Q4" ? Q4 : Q8; }
};

// The table of the published files.
const Models& DefaultModels();
// The published file of the model ("Q8" for any text other than "Q4").
inline const ModelSpec& Spec(std::string_view model) { return DefaultModels().Spec(model); }
// The space id of a model file: prefix, the first 8 digits of its digest and ":cls".
std::string SpaceOf(std::string_view prefix, std::string_view sha256);

}  // namespace ostrel::embed
