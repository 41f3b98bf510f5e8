// Subjects without their reply and forward prefixes, and the subjects of a
// new reply or forward.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::mime {

// The subject without its leading reply and forward prefixes ("Re:", "Fwd:",
// "AW:", "RE[2]:", "Réf :", full-width colons…, stacked in any number),
// trimmed of white space.
std::string NormalizeSubject(std::string_view subject);
// "Re: " and the normalised subject.
std::string ReplySubject(std::string_view subject);
// "Fwd: " and the normalised subject.
std::string ForwardSubject(std::string_view subject);

}  // namespace ostrel::mime
