// Mail addresses: the one record, its four printed forms, its JSON, and the
// address-list reader that tries RFC 5322 strictly and then leniently.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace ostrel::mime {

struct Address {
  std::string Name;   // decoded display name; empty when none or equal to Email
  std::string Email;  // as written, in its own letter case

  // For a header: the bare Email without a name; else the name as a quoted
  // string (an RFC 2047 word when it holds non-ASCII) and "<email>", the
  // local part quoted when it is not a dot-atom.
  std::string String() const;
  // Name, or Email when there is no name.
  std::string Display() const;
  // "Name <email>" when Name is set and differs from Email; else Email.
  std::string Human() const;
  // For a recipient field: Email alone, or "Name <email>" with the name in
  // double quotes when it holds ( ) < > [ ] : ; @ \ , . or a double quote.
  // ParseAddressList of it gives the same address back.
  std::string Editable() const;

  bool operator==(const Address&) const = default;
};

// JSON object {"name": …, "email": …}, both keys always, in that order.
void to_json(base::Json& j, const Address& a);
void to_json(base::OrderedJson& j, const Address& a);
void from_json(const base::Json& j, Address& a);
void from_json(const base::OrderedJson& j, Address& a);
// A stored address list: a JSON array of those objects ("[]" when empty).
std::string AddressListJSON(const std::vector<Address>& list);
// Reads such an array back; fails with "mime: address list: …" on bad JSON.
base::Result<std::vector<Address>> ParseAddressListJSON(std::string_view text);

// Every usable address of a list, in order. The strict RFC 5322 reading
// (groups, comments, quoted names, domain literals, UTF-8 atoms) first; when
// it refuses the text anywhere, the list is cut into pieces and each piece
// read on its own. Only addresses passing validEmail are returned. Never
// fails; hopeless input gives an empty list.
std::vector<Address> ParseAddressList(std::string_view text);

// True when the last "@" is neither first nor last and the text holds no
// blank, CR, LF, "<", ">", ",", ";" or double quote, except in a local part
// that is one well-formed quoted string ("John Smith"@example.com, kept so
// in Email); an unbalanced quote or a bare blank is refused.
bool validEmail(std::string_view text);

// The strict RFC 5322 address-list parser; nothing on any syntax error or
// trailing junk. Names are as written (encoded words not yet decoded); an
// address without a display name takes its comment as name.
std::optional<std::vector<Address>> parseAddressListStrict(std::string_view text);
// The strict single-mailbox parser (no groups, nothing after the mailbox).
std::optional<Address> parseMailboxStrict(std::string_view text);
// The lenient cut of a list at top-level "," and ";", dropping group names.
std::vector<std::string> splitAddressList(std::string_view text);
// One lenient piece read into an address, or nothing.
std::optional<Address> parseAddress(std::string_view piece);
// The name decoded, trimmed, without surrounding single quotes, and emptied
// when it equals email.
std::string cleanName(std::string_view name, std::string_view email);

}  // namespace ostrel::mime
