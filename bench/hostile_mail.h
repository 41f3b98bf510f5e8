// Whole messages of about a given size built to make a text path slow (one
// element with tens of thousands of attributes, deep nesting, runs of
// character references, one endless line, thousands of parts or addresses,
// headers of many encoded words and references), and an ordinary message of
// the same size to compare them with. Shared by the HTML benchmark and the
// mime tests that hold every path to a bound.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "html_newsletter.h"
#include "mime/html_from_text.h"
#include "mime/html_quotes.h"
#include "mime/html_text.h"
#include "mime/html_viewer.h"
#include "mime/parse.h"

namespace ostrel::bench {

// Builds raw messages that strain one part of the text pipeline each, and lists the pipeline's
// entry points to run over them. A caller walks hostileKinds, gets one mail per kind from
// hostileMail, parses it once and hands the raw text and the parse to each entry of textPaths;
// plainMail gives the control. The builders in hostile_detail supply the headers and MIME framing,
// so a case only makes its costly part. Sizes are targets: loops stop after passing them, and
// framing comes on top.
enum class Hostile { Attributes, Nesting, Entities, LongLines, ManyParts, ManyAddresses, Headers };

struct HostileKind {
  Hostile kind;
  const char* name;
};

// Built on the first call and kept for the whole run, so references to its entries stay valid. A
// new enumerator needs a row here as well as a case in hostileMail, or callers that walk this list
// pass it by.
inline const std::vector<HostileKind>& hostileKinds() {
  static const std::vector<HostileKind> kinds = {
      {Hostile::Attributes, "attributes"},      {Hostile::Nesting, "nesting"},  {Hostile::Entities, "entities"},
      {Hostile::LongLines, "long_lines"},       {Hostile::ManyParts, "many_parts"},
      {Hostile::ManyAddresses, "many_addresses"}, {Hostile::Headers, "headers"},
  };
  return kinds;
}

namespace hostile_detail {

// extra is spliced in between two header lines, so it must be empty or whole lines that end in
// CRLF. The blank line at the end lets the caller append the body directly.
inline std::string head(const std::string& extra, const std::string& contentType) {
  // Only the start of extra is looked at, so a caller with its own Subject must put it first to
  // keep the default one out.
  std::string subject = extra.starts_with("Subject:") ? "" : "Subject: Hola\r\n";
  return "From: Ana <ana@example.com>\r\nTo: bo@example.com\r\n" + subject +
         "Date: Tue, 05 Mar 2024 09:07:00 +0100\r\nMessage-ID: <m1@example.com>\r\n" +
         extra + "MIME-Version: 1.0\r\nContent-Type: " + contentType + "\r\n\r\n";
}

// The boundary is the fixed "b", so neither body may hold a line that starts with "--b".
inline std::string alternative(const std::string& extra, const std::string& text, const std::string& html) {
  return head(extra, "multipart/alternative; boundary=\"b\"") +
         "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text +
         "\r\n--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n--b--\r\n";
}

inline std::string prose(size_t bytes) {
  std::string t;
  int i = 0;
  while (t.size() < bytes) {
    std::string n = std::to_string(i++);
    t += "Lorem ipsum dolor sit amet, consectetur adipiscing elit " + n + ", sed do eiusmod tempor https://example.com/p/" +
         n + " incididunt.\r\n";
    // i is already incremented here, so the first quoted line follows sentence 19, the twentieth.
    if (i % 20 == 0) t += "\r\n> quoted line of an older mail\r\n\r\n";
  }
  return t;
}

}  // namespace hostile_detail

// An ordinary newsletter-and-text message of about bytes.
inline std::string plainMail(size_t bytes) {
  return hostile_detail::alternative("", hostile_detail::prose(bytes / 2), newsletterHTML(bytes / 2));
}

inline std::string hostileMail(Hostile kind, size_t bytes) {
  using namespace hostile_detail;
  std::string body;
  switch (kind) {
    case Hostile::Attributes: {
      // Elements of 40,000 distinct attributes each.
      std::string html = "<html><body>";
      // Runs on across elements, so no attribute name repeats anywhere in the mail.
      int n = 0;
      while (html.size() < bytes) {
        html += "<div";
        // The size test here cuts the last element short: 1 MiB gives two elements of 40,000
        // attributes and a third of about 36,000.
        for (int k = 0; k < 40000 && html.size() < bytes; k++) html += " a" + std::to_string(n++) + "=1";
        html += ">x</div>";
      }
      return alternative("", "x", html + "</body></html>");
    }
    case Hostile::Nesting: {
      // No end tag is ever written. A round opens nine elements in 60 bytes, so 1 MiB holds about
      // 17,500 rounds.
      std::string html = "<html><body>";
      while (html.size() < bytes) html += "<div><b><i><table><tr><td><p><a href=\"https://e.com/\"><span>";
      return alternative("", "x", html);
    }
    case Hostile::Entities: {
      // The run is a quarter of the size because it is used four times: in the attribute, in two
      // paragraphs and in the plain part. Attribute and text both matter, since HTML decodes a
      // reference without its semicolon, such as the start of "&notit;", differently in each.
      std::string html = "<html><body><p title=\"";
      std::string run;
      while (run.size() < bytes / 4) run += "&amp;&lt;&#x41;&#65;&nbsp;&eacute;&notit;&";
      html += run + "\">" + run + "</p><p>" + run + "</p></body></html>";
      return alternative("", run, html);
    }
    case Hostile::LongLines: {
      // No spaces or breaks, so nothing can split the work. The line appears three times and the
      // URL twice, which brings the mail to about 4/3 of bytes.
      std::string line(bytes / 3, 'a');
      std::string url = "https://example.com/" + std::string(bytes / 6, 'b');
      return alternative("", line + " " + url, "<html><body><p>" + line + "</p><a href=\"" + url + "\">" + line +
                                                   "</a></body></html>");
    }
    case Hostile::ManyParts: {
      std::string m = head("", "multipart/mixed; boundary=\"b\"");
      int i = 0;
      while (m.size() < bytes) {
        std::string n = std::to_string(i++);
        // i has moved on by now, so part 0 is text/plain and part 1 text/html. Each part ends in
        // CRLF, which the next delimiter needs before it.
        m += "--b\r\nContent-Type: " + std::string(i % 2 ? "text/plain" : "text/html") +
             "; charset=utf-8\r\nContent-Disposition: attachment; filename=\"f" + n + ".txt\"\r\nContent-ID: <c" + n +
             "@x>\r\n\r\n<p>part " + n + "</p>\r\n";
      }
      return m + "--b--\r\n";
    }
    case Hostile::ManyAddresses: {
      // To is folded with one address a line, while Cc is a single long line with comments between
      // addresses. The final "x@y" completes each list after its last comma.
      std::string to = "To: ";
      int i = 0;
      while (to.size() < bytes / 2) {
        std::string n = std::to_string(i++);
        to += "\"User " + n + "\" <u" + n + "@example.com>,\r\n ";
      }
      std::string cc = "Cc: ";
      while (cc.size() < bytes / 2) cc += "u" + std::to_string(i++) + "@example.com, (c) x@y, ";
      return alternative(to + "x@y\r\n" + cc + "x@y\r\n", "hola", "<p>hola</p>");
    }
    case Hostile::Headers: {
      // Each round pairs a Q word in UTF-8 with a B word in ISO-8859-1, so the decoder changes
      // both encoding and charset at every word.
      std::string subject = "Subject: ";
      while (subject.size() < bytes / 2) subject += "=?utf-8?q?caf=C3=A9?= =?iso-8859-1?b?Y2Fm6Q==?=\r\n ";
      std::string refs = "References: ";
      int i = 0;
      while (refs.size() < bytes / 2) refs += "<r" + std::to_string(i++) + "@example.com>\r\n ";
      // subject goes first because head checks only the start of extra.
      return alternative(subject + "x\r\n" + refs + "<last@x>\r\nIn-Reply-To: <last@x>\r\n", "hola", "<p>hola</p>");
    }
  }
  // Reached only by a value outside the enumerators, which yields an empty string.
  return body;
}

// A text path one received mail goes through, fed the raw mail and its parse.
struct TextPath {
  const char* name;
  // Reads both arguments and drops the result; a path that works on the parse leaves the cost of
  // parsing out of its time.
  std::function<void(const std::string& raw, const mime::Parsed& p)> run;
};

// The hostile benchmark keeps pointers to these entries, so the vector must stay static and
// unchanged after it is built.
inline const std::vector<TextPath>& textPaths() {
  using namespace ostrel::mime;
  static const std::vector<TextPath> all = {
      {"Parse", [](const std::string& raw, const Parsed&) { (void)Parse(raw); }},
      {"Snippet", [](const std::string&, const Parsed& p) { (void)Snippet(p.Text, p.HTML, 200); }},
      {"SearchText", [](const std::string&, const Parsed& p) { (void)SearchText(p.Text, p.HTML); }},
      {"HTMLToText", [](const std::string&, const Parsed& p) { (void)HTMLToText(p.HTML); }},
      {"TrimQuoteHTML", [](const std::string&, const Parsed& p) { (void)TrimQuoteHTML(p.HTML); }},
      {"TrimQuoteText", [](const std::string&, const Parsed& p) { (void)TrimQuoteText(p.Text); }},
      {"PrepareHTML", [](const std::string&, const Parsed& p) { (void)PrepareHTML(p.HTML, p.Parts, false, false, true); }},
      {"Links", [](const std::string&, const Parsed& p) { (void)Links(p.HTML, p.Text); }},
  };
  return all;
}

}  // namespace ostrel::bench
