/*
 * Sends queued mail over SMTP and then brings sent entries to their end. Two loops share the
 * outbox table: runOutbox claims due entries and delivers them, and runFiling takes those marked
 * sent, puts a copy in the Sent folder where needed and deletes the entry. The sender wakes the
 * filer through filingWake after a delivery, and a ticker drives both loops as well. An entry's
 * status carries it from one loop to the other, so a filing failure never causes a second send.
 */
#include "engine/outbox.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/select.h"
#include "base/strings.h"
#include "engine/cache.h"
#include "engine/conn.h"
#include "engine/worker.h"
#include "oauth/session_expired.h"
#include "oauth/xoauth2.h"
#include "store/store.h"

namespace ostrel::engine {

// Marks the case where the message may have arrived although no reply came. sendDue finds it
// through the wrapping with base::Is and chooses a different status for it.
const base::Error errUnconfirmed("the server did not confirm that it took the message");
const base::Error errNoLoginMechanism("the server offers no supported way to log in");

namespace {

constexpr std::string_view kUnconfirmedText =
    "El servidor puede haber recibido el mensaje. Revisa Enviados antes de reintentar.";

// The SMTP hosts of Gmail, Outlook.com and Office 365 live below these.
constexpr std::string_view kSelfFilingDomains[] = {"gmail.com", "googlemail.com", "outlook.com", "office365.com"};

base::Result<std::unique_ptr<net::smtp::Client>> dialSMTP(const store::Server& server, const SMTPSettings& s) {
  net::smtp::Options o;
  o.Security = server.Security;
  o.RootCAsPEM = s.RootCAsPEM;
  o.Clock = s.Clock;
  o.Connect = s.Connect;
  o.Command = s.Command;
  o.DataReply = s.DataReply;
  o.Dial = s.Dial;
  auto c = net::smtp::Client::Dial(base::Context::Background(), server.Host, static_cast<uint16_t>(server.Port), o);
  if (!c) return base::Fail(base::Errorf("connect to %s: %w", address(server.Host, server.Port), c.error()));
  return c;
}

// The login follows what the server announces, with one exception: a token always means XOAUTH2,
// whether or not the server lists it. With a password, PLAIN goes before LOGIN. Names are
// upper-cased first, so an announced "plain" counts too.
base::Status authSMTP(net::smtp::Client& c, const std::string& user, const Credentials& creds) {
  // A server that announces no AUTH takes mail without a login.
  if (!c.Has("AUTH")) return {};
  std::string params = c.Param("AUTH");
  std::set<std::string> offered;
  for (auto m : base::Fields(params)) offered.insert(base::ToUpperASCII(m));
  std::unique_ptr<net::SASLClient> mech;
  if (!creds.Token.empty()) {
    mech = oauth::NewXOAUTH2Client(user, creds.Token);
  } else if (offered.count("PLAIN")) {
    mech = net::NewPlainClient("", user, creds.Password);
  } else if (offered.count("LOGIN")) {
    mech = net::NewLoginClient(user, creds.Password);
  } else {
    return base::Fail(errNoLoginMechanism);
  }
  if (auto st = c.Auth(*mech); !st) return base::Fail(base::Errorf("log in: %w", st.error()));
  return {};
}

bool nonASCII(std::string_view s) {
  // Where char is signed, a byte such as 0xC3 reads as -61 and would never reach 0x80, hence the
  // cast.
  return std::any_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
}

base::Status sendMail(net::smtp::Client& c, const std::string& sender, const std::vector<std::string>& recipients,
                      std::string_view bytes) {
  // One non-ASCII address, sender or recipient, sets the flag for the whole message. The body
  // plays no part in it.
  bool utf8 = nonASCII(sender) || std::any_of(recipients.begin(), recipients.end(), nonASCII);
  if (auto st = c.Mail(sender, utf8); !st) return base::Fail(base::Errorf("send: %w", st.error()));
  for (const auto& r : recipients) {
    // The first refused recipient ends the attempt before Data, so none of the others gets the
    // message either.
    if (auto st = c.Rcpt(r); !st) return base::Fail(base::Errorf("send: %w", st.error()));
  }
  auto st = c.Data(bytes);
  if (st) return {};
  if (base::Is(st.error(), net::smtp::ErrNoDataReply)) {
    // Only errUnconfirmed is wrapped with %w; the cause goes in as plain text. Callers therefore
    // see this as unconfirmed and not as an SMTP reply, which keeps deliver from sending it again.
    return base::Fail(base::Errorf("send: %w (%v)", errUnconfirmed, st.error()));
  }
  return base::Fail(base::Errorf("send: %w", st.error()));
}

}  // namespace

SMTPSettings SMTPSettings::From(const Timings& t) {
  SMTPSettings s;
  s.Clock = t.Clock;
  s.Connect = t.SMTPConnect;
  s.Command = t.SMTPCommand;
  s.DataReply = t.SMTPDataReply;
  s.RootCAsPEM = t.RootCAsPEM;
  s.Dial = t.SMTPDial;
  return s;
}

// Proves that the server can be reached and accepts the login, without sending mail. A failing
// Quit counts as a failed check.
base::Status CheckSMTP(const store::Server& server, const std::string& user, const Credentials& creds,
                       const SMTPSettings& settings) {
  auto c = dialSMTP(server, settings);
  if (!c) return base::Fail(c.error());
  if (auto st = authSMTP(**c, user, creds); !st) return st;
  return (*c)->Quit();
}

base::Status SendRaw(const store::Server& server, const std::string& user, const std::string& sender,
                     const Credentials& creds, const std::vector<std::string>& recipients, std::string_view bytes,
                     const SMTPSettings& settings) {
  // Addresses are checked before dialing, so a malformed one fails without a connection.
  if (auto st = net::smtp::CheckAddress(sender); !st) return base::Fail(base::Errorf("send: %w", st.error()));
  for (const auto& r : recipients) {
    if (auto st = net::smtp::CheckAddress(r); !st) return base::Fail(base::Errorf("send: %w", st.error()));
  }
  auto c = dialSMTP(server, settings);
  if (!c) return base::Fail(c.error());
  if (auto st = authSMTP(**c, user, creds); !st) return st;
  // The outcome of the mail transaction is the result. No Quit follows, so an error while closing
  // can't make an accepted message look failed.
  return sendMail(**c, sender, recipients, bytes);
}

// Tells a refused login from other failures, by code or else by wording: a 554 reply with
// "Authentication required" matches through its text. An error that holds no SMTP reply, such as a
// failed connection, gives false.
bool smtpAuthRejected(const base::Error& err) {
  const auto* r = base::As<net::smtp::Reply>(err);
  if (!r) return false;
  if (r->Code == 530 || r->Code == 534 || r->Code == 535 || r->Code == 538) return true;
  std::string t = base::ToLowerASCII(r->Text);
  return t.find("authentication") != std::string::npos || t.find("credentials") != std::string::npos;
}

bool savesSent(std::string_view host) {
  std::string h = base::ToLowerASCII(host);
  for (std::string_view d : kSelfFilingDomains) {
    if (h == d) return true;
    // The character before the suffix must be a dot. "smtp.gmail.com" has 14 characters and the
    // suffix 9, so index 4 is checked and is a dot; in "notgmail.com" index 2 is a "t", so it
    // doesn't match.
    if (h.size() > d.size() && h.compare(h.size() - d.size(), d.size(), d) == 0 && h[h.size() - d.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// ---- The outbox sender ----

void Engine::KickOutbox() { signal(outbox); }

// Runs a pass before the first wait, so entries already due go out at start. Select yields 0 for
// stop, 1 for a kick and 2 for the tick; a kick leaves the tick's schedule as it was.
void Engine::runOutbox() {
  const base::Clock& clock = *timings_.Clock;
  base::Ticker tick(clock, timings_.OutboxTick);
  for (;;) {
    sendDue();
    int got = base::Select(base::WhenSet(stopSignal()), base::Take(outbox), base::WhenTime(clock, tick.Next()));
    if (got == 0) return;
    if (got == 2) tick.Advance();
  }
}

void Engine::sendDue() {
  // One pass time: what falls due during the pass waits for the next one.
  base::Time pass = timings_.Wall->Now();
  // Stop is looked at between entries only; a delivery under way runs to its end.
  while (!stopSignal().IsSet()) {
    auto item = db().ClaimNextDue(pass);
    if (!item) {
      if (!base::Is(item.error(), store::ErrNotFound)) log().Printf("outbox: %v", item.error());
      return;
    }
    Event ev;
    ev.AccountID = item->AccountID;
    ev.Messages = true;
    // The event goes out twice, here for the claim and again after the outcome is stored, since
    // both change the entry's state.
    emit(ev);
    auto st = deliver(*item);
    if (st) {
      if (auto w = db().SetOutboxStatus(item->ID, store::OutboxSent, ""); !w) {
        log().Printf("outbox %d: %v", item->ID, w.error());
        recordError(item->AccountID, base::Errorf("«%s» se envió, pero no se pudo anotar: %w", item->Subject, w.error()));
      }
      signal(filingWake);
    } else {
      log().Printf("send %d: %v", item->ID, st.error());
      bool unconfirmed = base::Is(st.error(), errUnconfirmed);
      std::string_view status = unconfirmed ? store::OutboxUnconfirmed : store::OutboxFailed;
      std::string text = unconfirmed ? std::string(kUnconfirmedText) : st.error().Text();
      recordError(item->AccountID, base::Errorf("enviar «%s»: %s", item->Subject, text));
      if (auto w = db().SetOutboxStatus(item->ID, status, text); !w) {
        log().Printf("outbox %d: %v", item->ID, w.error());
        recordError(item->AccountID,
                    base::Errorf("enviar «%s»: no se pudo anotar el fallo: %w", item->Subject, w.error()));
      }
    }
    emit(ev);
  }
}

// Tries once, and a second time only if the server refused an OAuth token and a refresh is
// possible. st must be tested first in the condition, because the later parts read its error.
base::Status Engine::deliver(const store::OutboxItem& item) {
  auto acc = db().Account(item.AccountID);
  if (!acc) return base::Fail(acc.error());
  auto creds = credentials(*acc);
  if (!creds) return base::Fail(creds.error());
  SMTPSettings s = SMTPSettings::From(timings_);
  auto st = SendRaw(acc->SMTP, acc->Username, acc->Email, *creds, item.Recipients, item.Raw, s);
  if (st || acc->Auth.empty() || creds->Token.empty() || !smtpAuthRejected(st.error()) || !opts_.RefreshOAuth) {
    return st;
  }
  auto fresh = refreshOAuth(*acc, creds->Token);
  if (!fresh) return base::Fail(fresh.error());
  auto again = SendRaw(acc->SMTP, acc->Username, acc->Email, *fresh, item.Recipients, item.Raw, s);
  if (!again && smtpAuthRejected(again.error())) {
    // A refusal of the fresh token too becomes ErrSessionExpired, so callers can recognise it; the
    // server's reply stays in the text.
    return base::Fail(base::Errorf("%w (%v)", oauth::ErrSessionExpired, again.error()));
  }
  return again;
}

// ---- Filing of sent mail ----

void Engine::runFiling() {
  const base::Clock& clock = *timings_.Clock;
  base::Ticker tick(clock, timings_.OutboxTick);
  SentRetry retry;
  for (;;) {
    retry.run(*this);
    int got = base::Select(base::WhenSet(stopSignal()), base::Take(filingWake), base::WhenTime(clock, tick.Next()));
    if (got == 0) return;
    // A fresh send tries every waiting entry at once; the pause stays.
    if (got == 1) retry.next.reset();
    if (got == 2) tick.Advance();
  }
}

// One pass over the sent entries. After a failure the account's remaining entries are skipped
// while other accounts go on, but the pause that follows holds back all of them.
void SentRetry::run(Engine& e) {
  const base::Clock& clock = *e.timings().Clock;
  if (next && clock.Now() < *next) return;
  auto sent = e.db().SentOutbox();
  if (!sent) {
    e.log().Printf("outbox: %v", sent.error());
    return;
  }
  std::set<int64_t> failed;
  for (const auto& item : *sent) {
    if (e.stopSignal().IsSet()) return;
    if (failed.count(item.AccountID)) continue;
    if (e.finishSent(item)) {
      Event ev;
      ev.AccountID = item.AccountID;
      ev.Messages = true;
      e.emit(ev);
    } else {
      failed.insert(item.AccountID);
    }
  }
  if (failed.empty()) {
    next.reset();
    pause = std::chrono::nanoseconds(0);
    return;
  }
  // Doubles the wait after each failing pass. From 0 the clamp lifts it to kFirstPause, then come
  // 2 and 4 times that, up to kMaxPause; a pass without failures sets it back to 0.
  pause = std::clamp<std::chrono::nanoseconds>(pause * 2, kFirstPause, kMaxPause);
  next = clock.Now() + pause;
}

// Returns true when the entry needs no further filing attempt, false when a later pass should
// retry. The caller's item comes from a list read earlier, so its status is read again under the
// lock before anything is filed.
bool Engine::finishSent(const store::OutboxItem& item) {
  std::lock_guard lock(filing);
  auto now = db().OutboxItem(item.ID);
  if (!now && base::Is(now.error(), store::ErrNotFound)) return true;
  // Retried or removed by the user meanwhile.
  if (now && now->Status != store::OutboxSent) return true;
  auto acc = db().Account(item.AccountID);
  if (acc) {
    if (savesSent(acc->SMTP.Host)) {
      // The provider filed it; a full sync brings its copy in.
      if (auto w = worker(acc->ID)) (*w)->poke(true);
    } else {
      auto filed = fileSent(acc->ID, item.Raw);
      if (!filed) {
        log().Printf("file sent message %d: %v", item.ID, filed.error());
        return false;
      }
      if (!*filed) log().Printf("outbox %d: not filed: in Sent already, or no Sent folder", item.ID);
    }
  }
  if (auto st = db().DeleteOutbox(item.ID); !st) {
    log().Printf("outbox %d: %v", item.ID, st.error());
    recordError(item.AccountID,
                base::Errorf("«%s» se envió, pero sigue en la bandeja de salida: %w", item.Subject, st.error()));
  }
  return true;
}

// True means a copy was appended, and false that there is nothing to append, so the entry can go.
// An error keeps the entry for another try.
base::Result<bool> Engine::fileSent(int64_t accountID, std::string_view bytes) {
  auto sent = db().FolderByRole(accountID, store::RoleSent);
  if (!sent) {
    // Only a missing folder drops the copy; a passing store error retries.
    if (!base::Is(sent.error(), store::ErrNotFound)) return base::Fail(sent.error());
    log().Printf("file sent message: the account has no Sent folder: %v", sent.error());
    return false;
  }
  std::string id = headerMessageID(bytes);
  if (!id.empty()) {
    // Skips the append when a message with this Message-ID is already in Sent, so a repeated
    // attempt doesn't add a second copy. Without an ID, or if the lookup fails, the message is
    // appended unchecked.
    auto filed = db().FiledID(accountID, id, store::RoleSent);
    if (filed && *filed != 0) return false;
  }
  // The \Seen flag makes the user's own mail appear as read.
  if (auto st = Append(accountID, store::RoleSent, bytes, {"\\Seen"}); !st) return base::Fail(st.error());
  return true;
}

}  // namespace ostrel::engine
