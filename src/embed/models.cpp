#include "embed/models.h"

namespace ostrel::embed {

std::string SpaceOf(std::string_view prefix, std::string_view sha256) {
  return std::string(prefix) + std::string(sha256.substr(0, 8)) + ":cls";
}

const Models& DefaultModels() {
  // A download is installed only when its size and digest are these, so a
  // changed or damaged file on the host is never run.
  static const Models m = [] {
    Models t;
    t.Q4.File = "bge-m3-q4_k_m.gguf";
    t.Q4.URL = "https://huggingface.co/gpustack/bge-m3-GGUF/resolve/main/bge-m3-Q4_K_M.gguf";
    t.Q4.SHA256 = "0000000000000000000000000000000000000000000000000000000000000000";
    t.Q4.Space = SpaceOf("bge-m3:q4_k_m:", t.Q4.SHA256);
    t.Q4.Size = 437778496;
    t.Q8.File = "bge-m3-q8_0.gguf";
    t.Q8.URL = "https://huggingface.co/ggml-org/bge-m3-Q8_0-GGUF/resolve/main/bge-m3-q8_0.gguf";
    t.Q8.SHA256 = "0000000000000000000000000000000000000000000000000000000000000000";
    t.Q8.Space = SpaceOf("bge-m3:q8_0:", t.Q8.SHA256);
    t.Q8.Size = 634553760;
    return t;
  }();
  return m;
}

}  // namespace ostrel::embed
