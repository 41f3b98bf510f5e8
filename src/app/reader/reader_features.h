// What the reader offers on top of showing mail: the zoom of bodies,
// printing, the reading appearance, unsubscribing from a list, and answers
// to calendar invitations; the mail these send goes through the outbox at
// once. Owns the options of the one-click unsubscribe request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "mime/parse.h"
#include "net/http_client.h"
#include "store/records.h"

namespace ostrel::mime {
struct Outgoing;
}

namespace ostrel::app {

class Questions;
class Services;
struct MessageBody;
struct Reader;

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

// UI thread unless said.
class ReaderFeatures {
 public:
  // Unsubscribing asks through questions first; its one-click request is
  // made with http.
  ReaderFeatures(Services& s, Reader& reader, Questions& questions, net::HTTPOptions http = unsubscribeOptions());
  ReaderFeatures(const ReaderFeatures&) = delete;
  ReaderFeatures& operator=(const ReaderFeatures&) = delete;

  // Zooms the bodies by step percent (0: back to 100).
  void zoomMessage(int step);
  // Prints the message's shown body: the platform's print dialog, or into
  // a PDF file at pdf; nothing when its card shows no page. then, when
  // given, hears the print's end.
  void printMessage(const store::Message& m, std::string pdf = {}, std::function<void(bool ok)> then = {});
  void printOpenMessage();
  // The reading appearance group of the settings; a new default zoom
  // drops the reader's own.
  void readingAppearance();
  // Stores one reading setting and applies it to the preferences.
  void saveReadingSetting(const std::string& key, const std::string& value);
  // Asks first, then in the background: the one-click request, the mail
  // to the list, or the page in the browser.
  void unsubscribe(const mime::Parsed& p, const store::Message& m);
  // Any thread: o queued in the outbox due now, the sender woken and the
  // mail queries invalidated. o needs a To recipient.
  base::Status queueReaderMail(int64_t accountID, const mime::Outgoing& o);
  // One card per invitation of the body, rebuilt when their number changes.
  void invitationCards(const std::shared_ptr<MessageBody>& b, const store::Message& m);
  // Sends the answer ("respuesta.ics") to the organiser and records it; the
  // card then shows it.
  void answerInvitation(const std::shared_ptr<MessageBody>& b, int i, const std::string& status,
                        const std::string& label, const store::Message& m);

 private:
  Services& s_;
  Reader& reader_;
  Questions& questions_;
  const net::HTTPOptions http_;
};

}  // namespace ostrel::app
