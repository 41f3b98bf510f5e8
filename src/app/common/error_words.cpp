/*
 * Finds a Spanish sentence for a technical error text by plain substring search in one fixed
 * table. errorSentence lower-cases the text and returns the sentence of the first class with a
 * matching mark. forPerson builds on it: it keeps the protocol prefix in front of the sentence, or
 * hands back the original text when no class matches. Where the marks of several classes occur in
 * one text, the order of the table decides, so place a new row or mark with the rows above it in
 * mind.
 */
#include "app/common/error_words.h"

#include <array>
#include <initializer_list>

#include "base/strings.h"

namespace ostrel::app {

namespace {

struct ErrorClass {
  std::string_view sentence;
  // Lower-case pieces of the technical texts of the class (ours, OpenSSL's,
  // the system's and the servers' usual answers).
  std::initializer_list<std::string_view> marks;
};

// A full disk and a refused password first: their texts may also name the
// connection or the folder they were met on.
const std::array<ErrorClass, 8>& table() {
  // The lists in marks do not own their pieces. They live as long as the table because this static
  // is initialised directly from the braces; a row built in a temporary and copied in would be
  // left with a dangling list.
  static const std::array<ErrorClass, 8> t = {{
      {"No queda espacio en el disco. Libera espacio e inténtalo de nuevo.",
       {"database or disk is full", "no space left", "disk is full", "sqlite_full"}},
      {"El servidor ha rechazado el usuario o la contraseña. Compruébalos e inténtalo de nuevo.",
       {"authenticationfailed", "authentication failed", "invalid credentials", "login failed",
        "username and password not accepted", "535 ", "535-", "password refused", "incorrect password"}},
      {"El certificado del servidor no es de confianza. Comprueba el nombre del servidor.",
       {"certificate verify failed", "self-signed certificate", "self signed certificate",
        "unable to get local issuer", "certificate has expired", "hostname mismatch", "certificate is not valid"}},
      {"El servidor no usa SSL/TLS en ese puerto. Prueba con STARTTLS o Ninguna.",
       {"wrong version number", "packet length too long", "unknown protocol", "http request"}},
      {"El servidor no ha respondido a tiempo. Inténtalo de nuevo más tarde.",
       {"i/o timeout", "timed out", "deadline exceeded", "operation timeout"}},
      {"No se puede conectar con el servidor. Comprueba su nombre y el puerto.",
       {"connection refused", "no route to host", "network is unreachable", "host is unreachable", ": lookup:",
        "name or service not known", "temporary failure in name resolution", "no address associated"}},
      {"La carpeta ya no existe en el servidor.",
       {"folder is missing", "[nonexistent]", "[trycreate]", "mailbox doesn't exist", "mailbox does not exist",
        "no such mailbox", "folder not found"}},
      {"Sin conexión con el servidor. Comprueba la conexión a Internet.",
       {"offline:", "closed the connection", "connection reset", "broken pipe", "disconnected", "not connected"}},
  }};
  return t;
}

}  // namespace

// The result points at a literal of the table, so it outlives both the argument and the
// lower-cased copy. "IMAP: LOGIN failed" becomes "imap: login failed", which contains "login
// failed" and gives the password sentence.
std::string_view errorSentence(std::string_view technical) {
  const std::string text = base::ToLowerASCII(technical);
  // First match wins: "connection reset: i/o timeout" has marks of two classes and gets the
  // timeout sentence, whose row comes earlier.
  for (const ErrorClass& c : table())
    for (std::string_view m : c.marks)
      if (text.find(m) != std::string::npos) return c.sentence;
  return {};
}

std::string forPerson(std::string_view technical) {
  std::string_view sentence = errorSentence(technical);
  if (sentence.empty()) return std::string(technical);
  // The prefix is compared with its exact case and only at the start of the original text. A text
  // shorter than the prefix is no problem, since substr then returns what there is.
  for (std::string_view server : {"IMAP: ", "SMTP: "})
    if (technical.substr(0, server.size()) == server) return std::string(server) + std::string(sentence);
  return std::string(sentence);
}

}  // namespace ostrel::app
