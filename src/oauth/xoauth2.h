// The XOAUTH2 SASL mechanism: presents an OAuth access token to an IMAP
// server (AUTHENTICATE) or an SMTP server (AUTH).
#pragma once

#include <memory>
#include <string>

#include "net/sasl.h"

namespace ostrel::oauth {

// A client for one login. Start gives "XOAUTH2" and the initial response
// "user=" name 0x01 "auth=Bearer " token 0x01 0x01, unencoded (the
// protocol's SASL layer encodes it); never an error. Every challenge (a
// server reporting a refused token) is answered with an empty response, so
// the server ends the exchange with its refusal.
std::unique_ptr<net::SASLClient> NewXOAUTH2Client(std::string username, std::string token);

}  // namespace ostrel::oauth
