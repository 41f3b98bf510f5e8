/*
 * Strips reply and forward prefixes with one anchored pattern applied again and again, then puts a
 * single fresh prefix in front.
 */
#include "mime/subject.h"

#include <re2/re2.h>

#include "base/strings.h"

namespace ostrel::mime {
namespace {

const RE2& prefixRE() {
  static const RE2 re(
      "(?i)^\\s*(?:re|fwd|fw|aw|wg|sv|vs|rv|rif|réf|ref|tr|antw)\\s*(?:\\[\\d+\\]|\\(\\d+\\))?\\s*[:：]\\s*");
  return re;
}

}  // namespace

std::string NormalizeSubject(std::string_view subject) {
  std::string valid = base::ValidUTF8(subject) ? std::string(subject) : base::ToValidUTF8(subject);
  re2::StringPiece rest(valid);
  // Each match takes at least a colon, so the loop ends. "AW: Re[2]: Hi" loses "AW: ", then
  // "Re[2]: ".
  while (!rest.empty() && RE2::Consume(&rest, prefixRE())) {
  }
  return std::string(base::TrimSpace(std::string_view(rest.data(), rest.size())));
}

std::string ReplySubject(std::string_view subject) { return "Re: " + NormalizeSubject(subject); }

std::string ForwardSubject(std::string_view subject) { return "Fwd: " + NormalizeSubject(subject); }

}  // namespace ostrel::mime
