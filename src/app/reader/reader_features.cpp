/*
 * Carries out commands on the message being read, and ends in reader signals, the page view, the
 * preferences, an HTTP request or the outbox. Unsubscribing and invitation answers first settle
 * their facts on the UI thread, then hand copies to a background task whose failures come back as
 * a Status. Both kinds of mail leave through queueReaderMail, which stores before it wakes the
 * sender. Changes to UI state from those tasks go back through the core's update.
 */
#include "app/reader/reader_features.h"

#include <re2/re2.h>

#include <algorithm>

#include "app/common/services.h"
#include "app/mail/views/mail_views.h"
#include "app/reader/bodies.h"
#include "app/reader/questions.h"
#include "app/reader/reader.h"
#include "app/settings/views/settings.h"
#include "base/format.h"
#include "base/io.h"
#include "base/strings.h"
#include "base/url.h"
#include "mime/address.h"
#include "mime/build.h"
#include "platform/open.h"
#include "store/store.h"

namespace ostrel::app {

namespace {

// The address part of a "mailto:" URL: after the scheme, before any "?",
// percent-decoded.
std::string mailtoAddresses(std::string_view url) {
  // Without a colon, find returns npos and npos + 1 wraps to 0, so the whole text is kept.
  // "mailto:x%2By?subject=z" becomes "x%2By" after the cut at "?", then "x+y".
  std::string_view rest = url.substr(url.find(':') + 1);
  rest = rest.substr(0, rest.find('?'));
  auto decoded = base::PathUnescape(rest);
  // Text that can't be decoded is used as it stands, and the address parser then decides whether
  // it counts.
  return decoded ? *decoded : std::string(rest);
}

}  // namespace

int nextZoom(int current, int step) {
  if (step == 0) return 100;
  // 190 with a step of 20 gives 200, and 60 with a step of -20 gives 50.
  return std::max(50, std::min(200, current + step));
}

std::optional<UnsubscribeRoute> unsubscribeRoute(const mime::Parsed& p) {
  static const RE2 entry("<([^<>]+)>");
  std::string web, mail;
  re2::StringPiece input(p.ListUnsubscribe);
  std::string inner;
  // Each match moves input past itself, which ends the loop. An entry that doesn't parse as a URL
  // is skipped without giving up the later ones.
  while (RE2::FindAndConsume(&input, entry, &inner)) {
    auto u = base::ParseURL(base::TrimSpace(inner));
    if (!u) continue;
    if (web.empty() && u->Scheme == "https" && !u->Host.empty() && !u->User) web = u->String();
    if (mail.empty() && u->Scheme == "mailto") {
      std::string text = u->String();
      // A "mailto:" with two recipients is passed over, so a later entry with a single one can
      // still be taken.
      if (mime::ParseAddressList(mailtoAddresses(text)).size() == 1) mail = text;
    }
  }
  std::string post(base::TrimSpace(p.ListUnsubscribePost));
  // The post needs both the https address and the exact one-click value. With an https and a mail
  // entry but no such value, the mail is chosen, and the web page is left for when there is no
  // mail.
  if (!web.empty() && base::EqualFoldASCII(post, "List-Unsubscribe=One-Click")) return UnsubscribeRoute{"post", web};
  if (!mail.empty()) return UnsubscribeRoute{"mail", mail};
  if (!web.empty()) return UnsubscribeRoute{"web", web};
  return std::nullopt;
}

net::HTTPOptions unsubscribeOptions() {
  net::HTTPOptions o;
  o.timeout = std::chrono::seconds(30);
  o.maxRedirects = 0;
  // 1 << 20 is 1,048,576 bytes, the limit on the response body.
  o.maxBody = int64_t{1} << 20;
  return o;
}

// ---- The features ----

ReaderFeatures::ReaderFeatures(Services& s, Reader& reader, Questions& questions, net::HTTPOptions http)
    : s_(s), reader_(reader), questions_(questions), http_(std::move(http)) {}

void ReaderFeatures::zoomMessage(int step) {
  // A reader zoom of 0 means the first step starts from the setting: with 120 there, a step of 10
  // stores 130. What is stored is at least 50, so from then on the reader keeps its own zoom.
  int current = reader_.zoom.Peek() != 0 ? reader_.zoom.Peek() : s_.prefs.Peek().reading.Zoom;
  reader_.zoom.Set(nextZoom(current, step));
}

void ReaderFeatures::printMessage(const store::Message& m, std::string pdf, std::function<void(bool ok)> then) {
  const BodyMap& b = reader_.bodies.Peek();
  auto it = b.find(m.ID);
  // The card may be missing, hold no body, or have no page yet. In these cases then is not called.
  if (it == b.end() || !it->second) return;
  ui::WebViewPtr view = it->second->web.Peek();
  if (!view) return;
  // Not the view: it keeps this callback until the print ends.
  auto done = [this, then = std::move(then)](bool ok) {
    if (!ok) s_.log->Print("print: the page was not printed");
    if (then) then(ok);
  };
  if (pdf.empty()) {
    view->Print(done);
  } else {
    view->PrintToPDF(std::move(pdf), done);
  }
}

void ReaderFeatures::printOpenMessage() {
  auto [m, ok] = reader_.activeMessage();
  if (ok) printMessage(m);
}

void ReaderFeatures::readingAppearance() {
  render::ReadingAppearance([this] { return s_.prefs.Get().reading.Zoom; }, s_.prefs.Peek().reading.Font,
                            [this] { return s_.prefs.Get().reading.Size; },
                            [this](const std::string& key, const std::string& value) {
                              // Saved before the reader's zoom is dropped, so that the fallback
                              // already reads the new default.
                              saveReadingSetting(key, value);
                              if (key == data::kReadingZoom) reader_.zoom.Set(0);
                            });
}

void ReaderFeatures::saveReadingSetting(const std::string& key, const std::string& value) {
  s_.persistSetting(key, value);
  Prefs p = s_.prefs.Peek();
  // The preferences are changed on a copy and set as a whole, so those who track them see one
  // complete change.
  p.reading = p.reading.WithSetting(key, value);
  s_.prefs.Set(std::move(p));
}

base::Status ReaderFeatures::queueReaderMail(int64_t accountID, const mime::Outgoing& o) {
  base::StringWriter w;
  if (auto id = mime::Build(w, o); !id) return base::Fail(id.error());
  store::OutboxItem item;
  item.AccountID = accountID;
  item.Raw = w.Str();
  item.Recipients = o.Recipients();
  item.Subject = o.Subject;
  // A label for the outbox item: the first recipient's name, or the address when the name is
  // empty. Delivery goes by Recipients instead.
  if (!o.To.empty()) item.To = o.To.front().Name.empty() ? o.To.front().Email : o.To.front().Name;
  item.SendAt = s_.core()->timings.Wall->Now();
  if (auto id = s_.Store()->QueueOutgoing(item); !id) return base::Fail(id.error());
  // Only after the item is stored, else the sender could wake and find nothing due.
  s_.eng->KickOutbox();
  std::shared_ptr<Core> c = s_.core();
  // This may run on a background thread, so the invalidation is passed to the core's update
  // instead of being made here.
  c->update([this] { s_.invalidateMessageQueries(); });
  return {};
}

void ReaderFeatures::unsubscribe(const mime::Parsed& p, const store::Message& m) {
  std::optional<UnsubscribeRoute> route = unsubscribeRoute(p);
  if (!route) {
    s_.toast("No hay una dirección de baja compatible.");
    return;
  }
  auto [acc, found] = s_.account(m.AccountID);
  if (!found) return;
  Prompt prompt;
  prompt.Title = "Darse de baja";
  prompt.Message = "¿Quieres solicitar la baja de esta lista?\n\n" + route->Target;
  prompt.Buttons = {"Cancelar", "Darse de baja"};
  // The answer comes after this call has returned, so the route and account are captured by value,
  // not through p or m. Button 1 is the confirmation; every other answer does nothing.
  prompt.Answer = [this, r = *route, acc = acc](int chosen) {
    if (chosen != 1) return;
    if (r.Kind == "web") {
      if (auto st = platform::OpenURL(r.Target); !st) s_.log->Printf("Darse de baja: %s", st.error().Text());
      // Opening the page sends no request by itself, so the toast about a sent one is not shown.
      return;
    }
    net::HTTPOptions http = http_;
    s_.run("Darse de baja", [this, r, acc, http]() -> base::Status {
      if (r.Kind == "mail") {
        auto u = base::ParseURL(r.Target);
        if (!u) return base::Fail(u.error());
        base::QueryValues q = base::ParseQuery(u->RawQuery);
        mime::Outgoing o;
        o.From = mime::Address{acc.DisplayName, acc.Email};
        o.To = mime::ParseAddressList(mailtoAddresses(r.Target));
        // The list's own "mailto:" may carry the subject and body it expects. An empty subject
        // becomes "unsubscribe"; an empty body stays empty.
        o.Subject = base::QueryGet(q, "subject");
        if (o.Subject.empty()) o.Subject = "unsubscribe";
        o.Text = base::QueryGet(q, "body");
        if (auto st = queueReaderMail(acc.ID, o); !st) return st;
      } else {
        net::HTTPClient client(http);
        auto res = client.Post(s_.core()->bgCtx, r.Target, "application/x-www-form-urlencoded",
                               "List-Unsubscribe=One-Click");
        if (!res) return base::Fail(res.error());
        // Only a 2xx answer counts as done: 204 passes, while 302 is reported as a failure.
        if (res->status < 200 || res->status > 299)
          return base::Fail(base::Errorf("el servidor respondió %s", res->statusText));
      }
      s_.toast("Solicitud de baja enviada.");
      return {};
    });
  };
  questions_.ask(std::move(prompt));
}

void ReaderFeatures::invitationCards(const std::shared_ptr<MessageBody>& b, const store::Message& m) {
  // Counts 0 until the body is parsed, so the cards appear once it is.
  ui::Getter<int> count = [b] {
    auto p = b->parsed();
    return p ? static_cast<int>(p->Invitations.size()) : 0;
  };
  ui::Dynamic<int>(count, [this, b, m](const int& n) {
    for (int i = 0; i < n; ++i) {
      // The view is read through a getter, so a recorded answer can show in the card while the
      // number of invitations stays the same.
      render::Invitation(i, [b, i] { return b->invitation(i).View; },
                         [this, b, i, m](const std::string& status, const std::string& label) {
                           answerInvitation(b, i, status, label, m);
                         });
    }
  });
}

void ReaderFeatures::answerInvitation(const std::shared_ptr<MessageBody>& b, int i, const std::string& status,
                           const std::string& label, const store::Message& m) {
  auto [acc, found] = s_.account(m.AccountID);
  BodyPtr body = b->loaded();
  // The card's index may no longer match the body by the time it is pressed, so it is checked
  // again before use.
  if (!found || !body || !body->Parsed || i < 0 || static_cast<size_t>(i) >= body->Parsed->Invitations.size()) return;
  mime::Invitation inv = body->Parsed->Invitations[static_cast<size_t>(i)];
  // Untracked, since this is a single read for the answer and should not subscribe anything to the
  // invitation.
  data::Invitation current = ui::Untrack([&] { return b->invitation(i); });
  // The same address goes into the calendar reply and the sender field, so the organiser sees one
  // attendee in both.
  std::string attendee = current.Email.empty() ? acc.Email : current.Email;
  // Weak, so that a running task doesn't keep the body alive after its card is gone.
  std::weak_ptr<MessageBody> weak = b;
  std::shared_ptr<Core> c = s_.core();
  s_.run("Responder a la invitación", [this, c, weak, acc = acc, inv, current, attendee, status, label, i]() -> base::Status {
    base::Time now = c->timings.Wall->Now();
    auto reply = inv.Reply(attendee, status, now);
    if (!reply) return base::Fail(reply.error());
    mime::Outgoing o;
    o.From = mime::Address{acc.DisplayName, attendee};
    o.To = {mime::Address{"", inv.Organizer}};
    o.Subject = label + ": " + inv.Title;
    o.Text = label;
    o.Attachments.push_back(mime::File{"respuesta.ics", "text/calendar; method=REPLY; charset=UTF-8", *reply, ""});
    // Queued before the answer is recorded: if queueing fails, neither the store nor the card
    // claims a reply.
    if (auto st = queueReaderMail(acc.ID, o); !st) return st;
    store::InvitationReply sent;
    sent.UID = inv.UID;
    sent.Recurrence = inv.Recurrence;
    sent.Sequence = inv.Sequence;
    sent.Status = status;
    sent.Replied = now;
    if (auto st = c->store->SaveInvitationReply(acc.ID, sent); !st) return st;
    data::Invitation answered;
    answered.Email = current.Email;
    answered.Listed = current.Listed;
    answered.Sent = sent;
    answered.View = answered.Display(inv);
    c->update([weak, i, answered] {
      auto b2 = weak.lock();
      // With the body gone there is no card to change, and the stored reply remains. Otherwise the
      // answers are copied, changed at i and set again, which notifies the card.
      if (!b2) return;
      auto a = b2->answers.Peek();
      a[i] = answered;
      b2->answers.Set(std::move(a));
    });
    s_.toast("Respuesta enviada.");
    return {};
  });
}

}  // namespace ostrel::app
