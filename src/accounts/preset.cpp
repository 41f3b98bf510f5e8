/*
 * Answers from two constant tables in memory, without touching the network. Preset reduces the
 * address to its domain, passes that through the alias table and looks the result up among the
 * presets. Both tables are built on first use and never change afterwards, so threads may read
 * them at the same time, and the caller gets its own copy of the settings. Aliases are followed
 * once, so each must name a preset's key and not another alias.
 */
#include <map>

#include "accounts/accounts.h"
#include "base/strings.h"

namespace ostrel::accounts {

namespace {

store::Server tls(const char* host, int port) { return {host, port, std::string(store::SecurityTLS)}; }
store::Server starttls(const char* host, int port) { return {host, port, std::string(store::SecurityStartTLS)}; }

// Hosts and domains from the providers' public help pages.
const std::map<std::string, Settings, std::less<>>& presets() {
  // The initialisers are positional: incoming server, outgoing server, username, note. std::less<>
  // lets find take a string_view without building a string.
  static const std::map<std::string, Settings, std::less<>> table = {
      {"gmail.com",
       {tls("imap.gmail.com", 993), tls("smtp.gmail.com", 465), "",
        "Mejor elige «Google» en la lista: inicia sesión en el navegador. Con contraseña, Gmail pide una de "
        "aplicación (myaccount.google.com/apppasswords)."}},
      {"icloud.com",
       {tls("imap.mail.me.com", 993), starttls("smtp.mail.me.com", 587), "",
        "iCloud pide una contraseña específica de app: account.apple.com"}},
      {"fastmail.com",
       {tls("imap.fastmail.com", 993), tls("smtp.fastmail.com", 465), "",
        "Fastmail pide una contraseña de aplicación (Ajustes › Privacidad y seguridad)."}},
      {"outlook.com",
       {tls("outlook.office365.com", 993), starttls("smtp-mail.outlook.com", 587), "",
        "Microsoft ya no acepta contraseñas: elige «Microsoft» en la lista e inicia sesión en el navegador."}},
      {"yahoo.com",
       {tls("imap.mail.yahoo.com", 993), tls("smtp.mail.yahoo.com", 465), "", "Yahoo pide una contraseña de aplicación."}},
      {"zoho.com", {tls("imap.zoho.com", 993), tls("smtp.zoho.com", 465), "", ""}},
      {"gmx.com", {tls("imap.gmx.com", 993), starttls("mail.gmx.com", 587), "", ""}},
      // Proton serves IMAP only through its local bridge, whose certificate
      // the system must trust first: certificates are always verified.
      {"proton.me",
       {starttls("127.0.0.1", 1143), starttls("127.0.0.1", 1025), "",
        "Proton necesita Proton Mail Bridge en marcha; usa la contraseña que muestra Bridge."}},
  };
  return table;
}

const std::map<std::string, std::string, std::less<>>& aliases() {
  // A value that is no key of presets() would make its alias find nothing.
  static const std::map<std::string, std::string, std::less<>> table = {
      {"googlemail.com", "gmail.com"}, {"me.com", "icloud.com"},       {"mac.com", "icloud.com"},
      {"hotmail.com", "outlook.com"},  {"live.com", "outlook.com"},    {"msn.com", "outlook.com"},
      {"hotmail.es", "outlook.com"},   {"outlook.es", "outlook.com"},  {"ymail.com", "yahoo.com"},
      {"yahoo.es", "yahoo.com"},       {"fastmail.fm", "fastmail.com"}, {"protonmail.com", "proton.me"},
      {"pm.me", "proton.me"},
  };
  return table;
}

}  // namespace

std::pair<Settings, bool> Preset(std::string_view address) {
  std::string a = base::ToLower(base::TrimSpace(address));
  size_t at = a.find('@');
  if (at == std::string::npos) return {Settings{}, false};
  // A view into a, or after an alias hit into the static table; both outlive the lookup. For
  // "ann@" it is empty and matches nothing.
  std::string_view domain = std::string_view(a).substr(at + 1);
  if (auto it = aliases().find(domain); it != aliases().end()) domain = it->second;
  auto it = presets().find(domain);
  if (it == presets().end()) return {Settings{}, false};
  return {it->second, true};
}

}  // namespace ostrel::accounts
