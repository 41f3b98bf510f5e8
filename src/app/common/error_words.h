// What a person reads for an error from the layers below: the common
// classes of failure, one Spanish sentence each, in one table. The
// technical text goes to the log (the operations window shows it).
#pragma once

#include <string>
#include <string_view>

namespace ostrel::app {

// The sentence for a technical error text of a known class: the server
// cannot be reached, the connection timed out, the port does not speak
// TLS, the certificate is not trusted, the password was refused, offline,
// no space left on the disk, a folder that is gone; "" for any other text.
// Classes are tried in that table's order, the narrower first.
std::string_view errorSentence(std::string_view technical);

// The sentence, after the "IMAP: " or "SMTP: " the text starts with (which
// server failed); the text as it is when it is of no known class.
std::string forPerson(std::string_view technical);

}  // namespace ostrel::app
