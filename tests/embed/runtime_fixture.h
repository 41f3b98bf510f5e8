// A runtime over the server double, with a small model table whose files
// the test writes itself, and the double's record of starts, requests and
// stops.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/codecs.h"
#include "base/crypto.h"
#include "embed/runtime.h"
#include "temp_dir.h"

namespace ostrel::embed::testing {

// Made from fixed contents, so size and digest are known.
inline std::string modelBytes(std::string_view model) { return std::string(model == "Q4" ? 24 : 40, model[1]); }

inline Models smallModels(const std::string& baseURL = "http://127.0.0.1:1") {
  Models t;
  for (auto [spec, name, file] : {std::tuple{&t.Q4, "Q4", "q4.gguf"}, std::tuple{&t.Q8, "Q8", "q8.gguf"}}) {
    std::string bytes = modelBytes(name);
    spec->File = file;
    spec->URL = baseURL + "/" + file;
    spec->SHA256 = base::EncodeHex(base::SHA256(bytes));
    spec->Space = SpaceOf(std::string("test:") + name + ":", spec->SHA256);
    spec->Size = static_cast<int64_t>(bytes.size());
  }
  return t;
}

inline std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void until(const std::function<bool()>& pred) {
  while (!pred()) std::this_thread::yield();
}

struct RuntimeFixture {
  ostrel::testing::TempDir tmp{"ostrel-embed"};
  std::string dir = tmp.file("models");
  std::string log = tmp.file("double.log");

  explicit RuntimeFixture(const std::string& mode = "") {
    std::filesystem::create_directories(dir);
    setMode(mode);
    ::setenv("OSTREL_EMBED_DOUBLE_LOG", log.c_str(), 1);
  }
  ~RuntimeFixture() {
    ::unsetenv("OSTREL_EMBED_DOUBLE_MODE");
    ::unsetenv("OSTREL_EMBED_DOUBLE_LOG");
  }
  static void setMode(const std::string& mode) { ::setenv("OSTREL_EMBED_DOUBLE_MODE", mode.c_str(), 1); }

  std::shared_ptr<Runtime> runtime(RuntimeOptions o = {}, const std::string& binary = OSTREL_EMBED_SERVER_DOUBLE) {
    if (o.Table.Q4.File == DefaultModels().Q4.File) o.Table = smallModels();
    return Runtime::New(binary, dir, std::move(o));
  }
  // A runtime whose idle timer runs on clock.
  std::shared_ptr<Runtime> runtimeOn(const base::Clock& clock) {
    RuntimeOptions o;
    o.Clock = &clock;
    return runtime(std::move(o));
  }
  void install(std::string_view model) {
    std::ofstream(dir + "/" + smallModels().Spec(model).File, std::ios::binary) << modelBytes(model);
  }

  // The double's lines starting with word ("start", "request", "stop").
  std::vector<std::string> lines(std::string_view word) const {
    std::vector<std::string> out;
    std::istringstream in(readAll(log));
    for (std::string l; std::getline(in, l);) {
      if (l.rfind(word, 0) == 0) out.push_back(l);
    }
    return out;
  }
  // Files in the model folder whose name starts with prefix.
  std::vector<std::string> leftovers(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      std::string n = e.path().filename().string();
      if (n.rfind(prefix, 0) == 0) out.push_back(n);
    }
    return out;
  }
};

}  // namespace ostrel::embed::testing
