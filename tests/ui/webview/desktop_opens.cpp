/*
 * Routes QDesktopServices::openUrl calls for the listed schemes into urls until destruction.
 */
#include "ui/webview/desktop_opens.h"

#include <QDesktopServices>

namespace ostrel::ui {

namespace {
constexpr const char* kSchemes[] = {"mailto", "http", "https"};
}

DesktopOpens::DesktopOpens() {
  // Qt looks the slot up by name at run time, so renaming open still compiles.
  for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(scheme, this, "open");
}

DesktopOpens::~DesktopOpens() {
  for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(scheme);
}

void DesktopOpens::open(const QUrl& url) { urls.push_back(url.toString().toStdString()); }

}  // namespace ostrel::ui
