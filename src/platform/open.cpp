#include "platform/open.h"

#include <QUrl>

#include <algorithm>
#include <array>

#include "base/file_name.h"
#include "base/format.h"
#include "base/strings.h"
#include "platform/open_internal.h"

namespace ostrel::platform {
namespace {

// Every type that runs code when opened, or opens something that does (a
// disk image, an archive Windows installs, a shortcut, a help file with
// scripts); what the common Windows block lists hold. The only list of it.
constexpr std::string_view kRunnableTypes[] = {
    // programs and installers
    "exe", "com", "scr", "pif", "cpl", "msi", "msp", "msc", "msix", "msixbundle", "appx", "appxbundle",
    "appinstaller", "application", "appref-ms", "gadget", "xll", "xbap", "diagcab", "cab", "inf",
    // scripts and the hosts that run them
    "bat", "cmd", "ps1", "psm1", "psd1", "ps1xml", "ps2", "ps2xml", "psc1", "psc2", "vb", "vbs", "vbe", "js", "jse",
    "wsf", "wsh", "ws", "wsc", "sct", "hta", "jar", "jnlp", "py", "pyw", "pyc", "pyo",
    // shortcuts, settings and system handlers
    "lnk", "url", "scf", "reg", "rdp", "settingcontent-ms", "library-ms", "search-ms", "searchconnector-ms",
    "mht", "mhtml", "chm", "hlp", "one",
    // disk images that open as drives holding any of the above
    "iso", "img", "vhd", "vhdx",
#ifndef _WIN32
    // here the desktop and the shell run these
    "desktop", "sh",
#endif
};

std::string BaseName(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

// One cleaning for every name from mail that becomes a path.
std::string CleanAttachmentName(const std::string& name) { return base::safeName(name); }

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
    if (std::find(std::begin(kRunnableTypes), std::end(kRunnableTypes), ext) != std::end(kRunnableTypes)) return true;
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
  q.text = base::Sprintf("«%s» puede ejecutar programas en tu equipo. ¿Abrirlo de todos modos?",
                         base::isolatedName(BaseName(path)));
  ask(q, [path, finish](bool confirmed) {
    if (!confirmed) {
      finish(base::Fail(base::Errorf("opening %q was cancelled", BaseName(path))));
      return;
    }
    finish(Launch(path));
  });
}

}  // namespace ostrel::platform
