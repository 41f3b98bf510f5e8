#include "mime/multipart.h"

namespace ostrel::mime {
namespace {

enum class Match { None, Open, Close, Stop };

}  // namespace

MultipartReader::MultipartReader(std::string_view body, std::string_view boundary)
    : body_(body), dash_("--" + std::string(boundary)) {}

// Classifies a delimiter candidate at pos; *lineEnd is just past its line.
static Match classify(std::string_view body, const std::string& dash, size_t pos, size_t* lineEnd) {
  if (body.compare(pos, dash.size(), dash) != 0) return Match::None;
  size_t i = pos + dash.size();
  if (i >= body.size()) {
    *lineEnd = body.size();
    return Match::Stop;
  }
  if (body.compare(i, 2, "--") == 0) {
    size_t nl = body.find('\n', i);
    *lineEnd = nl == std::string_view::npos ? body.size() : nl + 1;
    return Match::Close;
  }
  char c = body[i];
  if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return Match::None;  // "--bx" is another boundary
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t')) ++i;
  if (body.compare(i, 2, "\r\n") == 0) {
    *lineEnd = i + 2;
    return Match::Open;
  }
  if (i < body.size() && body[i] == '\n') {
    *lineEnd = i + 1;
    return Match::Open;
  }
  *lineEnd = i;
  return Match::Stop;  // junk after the boundary
}

std::optional<std::string_view> MultipartReader::Next() {
  if (done_) return std::nullopt;
  size_t lineEnd = 0;
  if (!started_) {
    // the preamble: look for the first delimiter line
    size_t p = 0;
    for (;;) {
      Match m = classify(body_, dash_, p, &lineEnd);
      if (m == Match::Close) {
        done_ = closed_ = true;
        pos_ = lineEnd;
        return std::nullopt;
      }
      if (m == Match::Open) {
        nl_ = body_.compare(lineEnd - 2, 2, "\r\n") == 0 ? "\r\n" : "\n";
        break;
      }
      size_t nl = body_.find('\n', p);
      if (nl == std::string_view::npos) {
        done_ = true;
        pos_ = body_.size();
        return std::nullopt;
      }
      p = nl + 1;
    }
    started_ = true;
    pos_ = lineEnd;
  }
  size_t start = pos_;
  size_t end = std::string_view::npos;
  Match m = classify(body_, dash_, start, &lineEnd);
  if (m != Match::None) {
    end = start;  // an empty part: the delimiter follows at once
  } else {
    // Line by line: a delimiter is nl_ then dash_, and only a line that
    // starts with "-" is worth comparing.
    const bool crlf = nl_.size() == 2;
    for (size_t lf = body_.find('\n', start); lf != std::string_view::npos; lf = body_.find('\n', lf + 1)) {
      size_t line = lf + 1;
      if (line >= body_.size() || body_[line] != '-') continue;
      if (crlf && (lf == start || body_[lf - 1] != '\r')) continue;
      m = classify(body_, dash_, line, &lineEnd);
      if (m != Match::None) {
        end = line - nl_.size();
        break;
      }
    }
  }
  if (end == std::string_view::npos) {
    done_ = true;
    pos_ = body_.size();
    return body_.substr(start);
  }
  std::string_view part = body_.substr(start, end - start);
  if (m == Match::Open) {
    pos_ = lineEnd;
  } else {
    done_ = true;
    closed_ = m == Match::Close;
    pos_ = lineEnd;
  }
  return part;
}

}  // namespace ostrel::mime
