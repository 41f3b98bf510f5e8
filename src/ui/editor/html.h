// HTML and Markdown written from a QTextDocument by walking its blocks, so
// nothing of Qt's own export markup ("qrichtext" meta, -qt- CSS properties,
// zero margins) reaches a message, and quotes come out as <blockquote>
// (Qt's exporter writes them as indented paragraphs, which read back as
// plain indentation).
#pragma once

#include <QTextFormat>

#include <string>
#include <string_view>

class QTextDocument;
class QTextBlockFormat;

namespace ostrel::ui {

// Character properties of ours.
inline constexpr int kTagsProperty = QTextFormat::UserProperty + 0x7e1;  // QStringList

// The quote depth of a paragraph: Qt's HTML reader marks every quote level 1
// and only indents deeper ones further, 40 px per level.
int QuoteLevel(const QTextBlockFormat& f);

// The body content as HTML (no <html>, <head> or <body>).
std::string DocumentHTML(const QTextDocument& doc);
// The document as Markdown (CommonMark, ~~ for strikethrough).
std::string DocumentMarkdown(const QTextDocument& doc);

// Removes Qt's export markup from an HTML text written by Qt (clipboard HTML
// of another Qt program): the DOCTYPE, the "qrichtext" meta, the head's
// style sheet and every -qt- CSS declaration; empty style attributes go too.
std::string CleanQtHTML(std::string_view html);

}  // namespace ostrel::ui
