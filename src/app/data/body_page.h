// The page a message card's web view loads: the mail's HTML made safe, or
// its plain text as a small page of its own; a Content-Security-Policy that
// lets remote content load only when allowed; the theme's colours; the
// reading style; and a header shown only in print.
//
// A built document keeps the two places where the reading style and the
// print header go, found while it is built (never by searching the page
// text, which the mail's own style text could fool). So a change of the
// reading style alone costs two text insertions, not a rebuild.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/data/mail.h"
#include "app/data/reading_style.h"
#include "store/records.h"

namespace ostrel::data {

// What a page is built from.
struct PageSource {
  data::Body Body;
  store::Message Message;  // the card's message, for the print header
};

struct PageOptions {
  BodyStyle Style;
  bool Dark = false;       // the dark theme
  bool Blocking = false;   // remove tracking pixels
  bool ShowQuote = false;  // the quoted history is unfolded
  bool Remote = false;     // remote content may load for this message
};

// A built document and the options it was built with.
struct BodyDocument {
  static constexpr size_t npos = std::string::npos;

  // The document without reading style and print header; shared, so that a
  // reused document is not copied. Null for no document.
  std::shared_ptr<const std::string> html;
  size_t headEnd = npos;    // where style elements go (the end of the head); npos: none
  size_t bodyStart = npos;  // where the print header goes (the start of the body); npos: none
  bool dark = false;
  bool blocking = false;
  bool showQuote = false;
  bool remote = false;
  bool HasRemote = false;  // the mail's HTML refers to remote resources
};

struct Page {
  BodyDocument Document;
  std::string HTML;  // the full text for the web view
};

// PrepareBodyPage of previous (none: build anew), the source's body and
// message. previous must have been built for the same message.
Page BodyPage(const PageSource& source, const BodyDocument* previous, const PageOptions& options);

// Reuses previous when it holds a document built with the same Dark,
// Blocking, ShowQuote and Remote, else builds one with bodyDocument; then
// places the reading style and the print envelope into it.
std::pair<BodyDocument, std::string> PrepareBodyPage(const BodyDocument& previous, const data::Body& body,
                                                     const PageOptions& options, const store::Message& message);

// A new document: the body's own text when it has a quote and ShowQuote is
// clear, else the whole body; HTML through the sanitising page builder
// (inline parts as images, the policy allowing remote loads only with
// Remote), else the plain-text page ("(sin contenido)" for an empty text).
BodyDocument bodyDocument(const PageOptions& options, const data::Body& body);

// The style element of the reading style: the zoom always, the font family
// and size only with a family. The family is a JSON string with "<", ">" and
// "&" escaped, so no setting can end the element.
std::string StyleDocument(const BodyStyle& style);

// What a printed page adds: a style element that hides the header on
// screen, and the header naming subject, sender, recipients and local date.
struct Envelope {
  std::string Style;
  std::string Header;
};
Envelope PrintEnvelope(const store::Message& message);

// The document's text with head inserted at its head end and body at its
// body start; either is left out where the document has no such place.
std::string placeAdditions(const BodyDocument& doc, std::string_view head, std::string_view body);

}  // namespace ostrel::data
