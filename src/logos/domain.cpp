#include <libpsl.h>
#include <unicode/uidna.h>

#include "base/strings.h"
#include "logos/logos.h"

namespace ostrel::logos {

namespace {

// The public suffix list: the system's copy when it has one (kept up to
// date by the distribution), else the one built into libpsl.
const psl_ctx_t* suffixes() {
  static const psl_ctx_t* ctx = [] {
    const psl_ctx_t* c = psl_latest(nullptr);
    return c ? c : psl_builtin();
  }();
  return ctx;
}

std::string toASCII(std::string_view name) {
  UErrorCode err = U_ZERO_ERROR;
  static UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI, &err);
  if (!idna) return "";
  err = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  char out[512];
  int32_t n = uidna_nameToASCII_UTF8(idna, name.data(), static_cast<int32_t>(name.size()), out, sizeof out, &info, &err);
  if (U_FAILURE(err) || info.errors != 0 || n < 0 || n >= static_cast<int32_t>(sizeof out)) return "";
  return std::string(out, static_cast<size_t>(n));
}

}  // namespace

const std::set<std::string, std::less<>>& ConsumerDomains() {
  // From the providers' own sign-up pages.
  static const std::set<std::string, std::less<>> table = {
      "gmail.com",     "googlemail.com",                                                     // Gmail
      "outlook.com",   "hotmail.com",   "live.com",   "msn.com", "hotmail.es", "outlook.es",  // Microsoft
      "yahoo.com",     "ymail.com",     "yahoo.es",                                          // Yahoo
      "icloud.com",    "me.com",        "mac.com",                                           // iCloud
      "aol.com",                                                                             // AOL
      "proton.me",     "protonmail.com", "pm.me",                                            // Proton
      "gmx.com",       "gmx.net",       "gmx.de",     "web.de",  "mail.com",                 // GMX and sisters
      "zoho.com",                                                                            // Zoho
      "yandex.com",    "yandex.ru",                                                          // Yandex
      "fastmail.com",                                                                        // Fastmail
      "hey.com",                                                                             // HEY
      "tuta.com",      "tutanota.com",                                                       // Tuta
      "qq.com",                                                                              // QQ
      "163.com",                                                                             // NetEase
      "telefonica.net", "movistar.es",                                                       // Telefónica
  };
  return table;
}

bool validDomain(std::string_view d) {
  if (d.empty() || d.size() > 253) return false;
  for (std::string_view label : base::Split(d, ".")) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
  }
  return true;
}

std::string RegistrableDomain(std::string_view host) {
  std::string h = base::ToLower(base::TrimSpace(host));
  // The domain becomes a file name, a URL host, a DNS name and a TCP
  // target: only plain DNS labels pass.
  std::string ascii = toASCII(h);
  if (!validDomain(ascii)) return "";
  const char* reg = psl_registrable_domain(suffixes(), ascii.c_str());
  return reg ? std::string(reg) : "";
}

std::string Domain(std::string_view address) {
  std::string a = base::ToLower(base::TrimSpace(address));
  size_t at = a.find('@');
  if (at == std::string::npos || at + 1 == a.size()) return "";
  std::string out = RegistrableDomain(std::string_view(a).substr(at + 1));
  if (out.empty() || ConsumerDomains().count(out)) return "";
  return out;
}

}  // namespace ostrel::logos
