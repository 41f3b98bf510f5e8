#include "platform/open.h"

#include <QUrl>

#include <algorithm>
#include <array>

#include "base/format.h"
#include "base/strings.h"
#include "platform/open_internal.h"

namespace ostrel::platform {
namespace {

constexpr std::array<std::string_view, 20> kRunnableTypes = {
    "exe", "com", "bat", "cmd", "ps1", "vbs", "vbe", "js",  "jse", "wsf",
    "wsh", "hta", "lnk", "scr", "msi", "msp", "pif", "cpl", "jar", "reg"};

std::string BaseName(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::string CleanAttachmentName(const std::string& name) {
  std::string out;
  for (char c : BaseName(name)) {
    bool bad = static_cast<unsigned char>(c) < 0x20 || c == 0x7f ||
               std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
    out.push_back(bad ? '_' : c);
  }
  // No hidden or parent names, and no trailing dots or blanks Windows would drop
  // after the name was checked.
  size_t start = out.find_first_not_of(". ");
  out = start == std::string::npos ? std::string() : out.substr(start);
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out.empty() ? "adjunto" : out;
}

std::string AttachmentCandidate(const std::string& clean, int n) {
  if (n <= 1) return clean;
  size_t dot = clean.rfind('.');
  if (dot == std::string::npos || dot == 0) return base::Sprintf("%s (%d)", clean, n);
  return base::Sprintf("%s (%d)%s", clean.substr(0, dot), n, clean.substr(dot));
}

base::Status OpenURL(const std::string& url) {
  QUrl u(QString::fromStdString(url), QUrl::StrictMode);
  QString scheme = u.scheme().toLower();
  if (!u.isValid() || (scheme != "http" && scheme != "https") || u.host().isEmpty()) {
    return base::Fail(base::Errorf("only web links are opened: %q", url));
  }
  return Launch(u.toString(QUrl::FullyEncoded).toStdString());
}

bool MayRunPrograms(const std::string& path) {
  std::string name = BaseName(path);
  // Windows drops trailing dots and blanks, so "a.exe. " runs as "a.exe".
  while (!name.empty() && (name.back() == '.' || name.back() == ' ' || name.back() == '\t')) name.pop_back();
  name = base::ToLowerASCII(name);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    std::string_view ext = std::string_view(name).substr(dot + 1);
    if (std::find(kRunnableTypes.begin(), kRunnableTypes.end(), ext) != kRunnableTypes.end()) return true;
#ifndef _WIN32
    if (ext == "desktop" || ext == "sh") return true;
#endif
  }
  return HasExecuteBit(path);
}

void OpenFile(const std::string& path, const Asker& ask, std::function<void(base::Status)> done) {
  auto finish = [done](base::Status st) {
    if (done) done(std::move(st));
  };
  if (!MayRunPrograms(path)) {
    finish(Launch(path));
    return;
  }
  if (!ask) {
    finish(base::Fail(base::Errorf("%q may run programs and nobody was asked", BaseName(path))));
    return;
  }
  Question q;
  q.text = base::Sprintf("«%s» puede ejecutar programas en tu equipo. ¿Abrirlo de todos modos?", BaseName(path));
  ask(q, [path, finish](bool confirmed) {
    if (!confirmed) {
      finish(base::Fail(base::Errorf("opening %q was cancelled", BaseName(path))));
      return;
    }
    finish(Launch(path));
  });
}

}  // namespace ostrel::platform
