// The two ways into the main window from elsewhere: "mailto:" links, which
// open a new composer filled from the link, and thread links, which show one
// conversation selected in the thread list and open in the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::app {

// What a "mailto:" link yields: the addresses as written in the link.
struct MailtoFields {
  std::vector<std::string> To, Cc, Bcc;
  std::string Subject;
  std::string Body;  // line breaks as single line feeds
  bool operator==(const MailtoFields&) const = default;
};

// Reads a link with or without its scheme (any case, blanks around it
// ignored): the addresses before "?" (percent escapes decoded, "+" kept; a
// malformed escape keeps the text as written), then the header fields to,
// cc and bcc (appended in order), subject and body (the last one wins). A
// "+" in a field stays a plus sign; a field with a malformed escape or a ";"
// is skipped; unknown fields are ignored. Never fails.
MailtoFields parseMailto(std::string_view link);

// text split at every ",", each piece trimmed of blanks, empty ones dropped.
std::vector<std::string> addresses(std::string_view text);

class MailList;
class MailListHost;
class Services;

class Links {
 public:
  // Builds nothing.
  Links(Services& s, MailList& mail, MailListHost& host);
  Links(const Links&) = delete;
  Links& operator=(const Links&) = delete;

  // The "mailto:" links that came before the first sidebar data, in
  // arrival order; whoever applies that data opens them (openWaitingLinks).
  std::vector<std::string> pendingMailto;

  // From any thread: a "mailto:" link, opened in a new composer with the
  // main window shown and raised; kept in pendingMailto until the sidebar's
  // first data has come.
  void openMailto(const std::string& url);
  // A "mailto:" link to the options' ComposeLinks when set (tests), else
  // composeTo.
  void composeLink(const std::string& link);
  // A new composer filled from a "mailto:" link (or a bare address): its
  // addresses, subject and plain body; the Cc and Bcc fields shown when
  // either has one. A link with nothing usable opens an empty composer.
  void composeTo(const std::string& link);
  // The links kept in pendingMailto, each to the host's composer, in order;
  // none is kept after.
  void openWaitingLinks();
  // The mail section with the conversation selected, open in the reader and
  // its row centred; when the list does not hold it, the list switches to
  // the inbox (one of its messages is there) or its last message's folder,
  // with the search cleared, once the conversation is known.
  void showThread(int64_t thread);
  // Asks for the conversation the list waits to show (list.locate), if
  // any, and switches the view unless the user moved on meanwhile.
  void resolveThread();
  // The conversation is the whole selection and the lead, open in the reader.
  void selectThread(int64_t thread);

 private:
  Services& s_;
  MailList& mail_;
  MailListHost& host_;
};

}  // namespace ostrel::app
