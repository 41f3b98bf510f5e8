// What the reader offers on top of showing mail: the zoom of bodies,
// printing, the reading appearance, unsubscribing from a list, and answers
// to calendar invitations; the mail these send goes through the outbox at
// once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mime/parse.h"
#include "net/http_client.h"

namespace ostrel::app {

// The reader's next zoom in percent: 100 for a step of 0, else current
// plus step kept within 50 and 200.
int nextZoom(int current, int step);

// Where a List-Unsubscribe sends the request.
struct UnsubscribeRoute {
  std::string Kind;    // "post", "mail" or "web"
  std::string Target;  // the address, as a URL
  bool operator==(const UnsubscribeRoute&) const = default;
};

// The first https address (with a host, without user information) and the
// first "mailto:" naming exactly one address, among the header's <…>
// entries; a one-click post when the https address has
// "List-Unsubscribe=One-Click" beside it, else the mail, else the web
// page; none when neither is there.
std::optional<UnsubscribeRoute> unsubscribeRoute(const mime::Parsed& p);

// The one-click request: POST "List-Unsubscribe=One-Click" within 30 s,
// no redirect followed.
net::HTTPOptions unsubscribeOptions();

// The family's state on App.
struct ReaderFeatures {
  net::HTTPOptions http = unsubscribeOptions();  // tests add their CA and host mapping
};

}  // namespace ostrel::app
