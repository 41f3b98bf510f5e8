// A stand-in for llama-server: checks the arguments the runtime passes and
// the key file, then serves GET /v1/models and POST /v1/embeddings on the
// given port behind the bearer key. OSTREL_EMBED_DOUBLE_MODE picks a fault;
// ("late" binds the port half a second after its start line);
// OSTREL_EMBED_DOUBLE_LOG names a file that gets a line per start, request
// and stop.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "double_vectors.h"

namespace {

std::string logPath;

void note(const std::string& line) {
  if (logPath.empty()) return;
  std::ofstream(logPath, std::ios::app) << line << "\n";
}

// Only async-signal-safe calls: stdio allocates, and a handler that
// interrupts an allocation could deadlock (ThreadSanitizer ends the process
// at the fopen, before the line is written).
void onTerm(int) {
  if (!logPath.empty()) {
    int fd = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!::write(fd, "stop\n", 5);
      ::close(fd);
    }
  }
  _exit(0);
}

int refuse(const std::string& why) {
  std::fprintf(stderr, "server double: %s\n", why.c_str());
  note("refused " + why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* lp = std::getenv("OSTREL_EMBED_DOUBLE_LOG");
  if (lp) logPath = lp;
  const char* m = std::getenv("OSTREL_EMBED_DOUBLE_MODE");
  std::string mode = m ? m : "";
  if (mode == "exit") return 3;

  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() != 24) return refuse("want 24 arguments, got " + std::to_string(args.size()));
  const std::vector<std::string> fixed = {
      "--host", "127.0.0.1", "--port", "", "--model", "", "--alias", "bge-m3", "--embeddings", "--pooling",
      "cls", "--gpu-layers", "all", "--ctx-size", "8192", "--batch-size", "8192", "--ubatch-size", "8192",
      "--parallel", "1", "--no-ui", "--api-key-file", ""};
  for (size_t i = 0; i < fixed.size(); ++i) {
    if (!fixed[i].empty() && args[i] != fixed[i]) return refuse("argument " + std::to_string(i + 1) + " is " + args[i]);
  }
  int port = std::atoi(args[3].c_str());
  struct stat st{};
  if (::stat(args[5].c_str(), &st) != 0) return refuse("no model file " + args[5]);
  if (::stat(args[23].c_str(), &st) != 0) return refuse("no key file");
  if ((st.st_mode & 0777) != 0600) return refuse("key file mode " + std::to_string(st.st_mode & 0777));
  std::ifstream kf(args[23]);
  std::stringstream ks;
  ks << kf.rdbuf();
  std::string key = ks.str();
  if (key.size() != 27 || key.back() != '\n') return refuse("key file is not one line of 26 characters");
  key.pop_back();
  for (char c : key) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'))) return refuse("key is not base32");
  }
  ::signal(SIGTERM, onTerm);
  note("start " + std::to_string(port) + " " + key + " " + args[5]);

  httplib::Server srv;
  const std::string bearer = "Bearer " + key;
  srv.Get("/v1/models", [&](const httplib::Request& req, httplib::Response& res) {
    if (mode == "never-ready") {
      res.status = 503;
      return;
    }
    if (req.get_header_value("Authorization") != bearer) {
      res.status = 401;
      return;
    }
    res.set_content(R"({"data":[{"id":"bge-m3"}]})", "application/json");
  });
  srv.Post("/v1/embeddings", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != bearer) {
      res.status = 401;
      res.set_content(R"({"error":{"message":"bad key"}})", "application/json");
      return;
    }
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || body.value("model", "") != "bge-m3" || !body["input"].is_array()) {
      res.status = 400;
      res.set_content(R"({"error":"bad request"})", "application/json");
      return;
    }
    std::vector<std::string> input = body["input"].get<std::vector<std::string>>();
    note("request " + std::to_string(input.size()));
    if (mode == "hold") {
      // Held until the runtime stops the process.
      std::this_thread::sleep_for(std::chrono::minutes(5));
    }
    if (mode == "401") {
      res.status = 401;
      res.set_content(R"({"error":{"message":"invalid api key","type":"auth"}})", "application/json");
      return;
    }
    if (mode == "502") {
      res.status = 502;
      res.set_content("  upstream gone\n", "text/plain");
      return;
    }
    if (mode == "long") {
      res.status = 500;
      res.set_content(R"({"error":")" + std::string(400, 'x') + R"("})", "application/json");
      return;
    }
    if (mode == "redirect") {
      res.status = 302;
      res.set_header("Location", "/v1/elsewhere");
      res.set_content("moved", "text/plain");
      return;
    }
    nlohmann::json data = nlohmann::json::array();
    for (size_t i = 0; i < input.size(); ++i) {
      nlohmann::json e;
      e["object"] = "embedding";
      if (mode != "missing") e["index"] = mode == "duplicate" ? 0 : i;
      e["embedding"] = ostrel::embed::testing::DoubleVector(input[i]);
      data.push_back(e);
    }
    if (mode == "count") data.erase(data.begin());
    if (mode == "reverse") std::reverse(data.begin(), data.end());
    std::string out = nlohmann::json{{"object", "list"}, {"data", data}}.dump();
    if (mode == "infinite") {
      // 1e39 is past the largest 32-bit float.
      out = R"({"data":[{"index":0,"embedding":[1e39,1]}]})";
    }
    res.set_content(out, "application/json");
  });
  if (mode == "late") {
    // Leaves the test time to take the port first, then waits to be stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (!srv.bind_to_port("127.0.0.1", port)) {
      note("port taken");
      while (true) ::pause();
    }
    return srv.listen_after_bind() ? 0 : 2;
  }
  if (!srv.listen("127.0.0.1", port)) return refuse("cannot listen on " + std::to_string(port));
  return 0;
}
