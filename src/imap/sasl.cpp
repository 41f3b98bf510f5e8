#include "imap/sasl.h"

#include <openssl/evp.h>

namespace ostrel::imap {

namespace {

class plainClient : public SASLClient {
 public:
  plainClient(std::string id, std::string user, std::string pass)
      : id_(std::move(id)), user_(std::move(user)), pass_(std::move(pass)) {}
  base::Result<std::pair<std::string, std::optional<std::string>>> Start() override {
    std::string ir = id_;
    ir += '\0';
    ir += user_;
    ir += '\0';
    ir += pass_;
    return std::make_pair(std::string("PLAIN"), std::optional<std::string>(std::move(ir)));
  }
  base::Result<std::string> Next(std::string_view) override {
    return base::Fail(base::Error("imapclient: unexpected server challenge for PLAIN"));
  }

 private:
  std::string id_, user_, pass_;
};

}  // namespace

std::unique_ptr<SASLClient> NewPlainClient(std::string identity, std::string user, std::string password) {
  return std::make_unique<plainClient>(std::move(identity), std::move(user), std::move(password));
}

std::string Base64Encode(std::string_view in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

base::Result<std::string> Base64Decode(std::string_view in) {
  auto bad = [] { return base::Fail(base::Error("illegal base64 data")); };
  if (in.size() % 4 != 0) return bad();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              (c == '=' && i + 2 >= in.size());
    if (!ok) return bad();
  }
  if (in.size() >= 2 && in[in.size() - 2] == '=' && in.back() != '=') return bad();
  std::string out(in.size() / 4 * 3 + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return bad();
  size_t pad = 0;
  if (!in.empty() && in.back() == '=') ++pad;
  if (in.size() > 1 && in[in.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace ostrel::imap
