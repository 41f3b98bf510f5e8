// Raw generated mail for the store benchmarks: conversations with quoted
// replies, Spanish and English text, HTML alternatives, encoded headers,
// newsletters and attachments, written as a Maildir.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "mime/build_writer.h"
#include "mime/words.h"

namespace rawmail {

// Builds seeded, made-up mail and writes it out as a Maildir. The word and name lists feed
// Generator, whose next() picks a language, starts or continues a conversation, and joins headers
// and a MIME body into one raw message. The random choices come from one shared rng_, so adding,
// dropping or moving a draw changes the mail that follows for the same seed. Conversation state
// carries over from call to call, so messages have to be made in order, as writeMaildir does by
// counting i up from 0.
inline const std::vector<std::string>& spanishWords() {
  // Filled on the first call and then shared by reference. Draws are uniform over the entries, so
  // "copia", listed twice, comes up twice as often as its neighbours.
  static const std::vector<std::string> w = {
      "presupuesto", "reunión",   "factura",    "entrega",    "cliente",   "contrato",  "revisión",  "calendario",
      "viaje",       "informe",   "pedido",     "equipo",     "oficina",   "precio",    "pago",      "semana",
      "servidor",    "copia",     "documento",  "borrador",   "consulta",  "plazo",     "lunes",     "martes",
      "agenda",      "propuesta", "datos",      "proyecto",   "mañana",    "tarde",     "gracias",   "saludos",
      "adjunto",     "envío",     "llamada",    "número",     "cuenta",    "cambio",    "versión",   "problema",
      "solución",    "pregunta",  "respuesta",  "correo",     "mensaje",   "fecha",     "hora",      "sala",
      "dirección",   "teléfono",  "empresa",    "proveedor",  "almacén",   "stock",     "cobro",     "recibo",
      "nómina",      "vacaciones", "permiso",   "formación",  "curso",     "evento",    "cena",      "comida",
      "hotel",       "vuelo",     "billete",    "reserva",    "tarifa",    "oferta",    "descuento", "campaña",
      "diseño",      "imagen",    "logotipo",   "web",        "página",    "enlace",    "acceso",    "usuario",
      "contraseña",  "seguridad", "copia",      "respaldo",   "migración", "prueba",    "error",     "fallo",
      "ajuste",      "mejora",    "tarea",      "prioridad",  "urgente",   "pendiente", "hecho",     "listo",
      "que",         "de",        "la",         "el",         "en",        "y",         "los",       "para",
      "con",         "por",       "una",        "las",        "del",       "se",        "al",        "lo",
      "como",        "más",       "pero",       "sus",        "le",        "ya",        "este",      "sí",
      "porque",      "esta",      "entre",      "cuando",     "muy",       "sin",       "sobre",     "también"};
  return w;
}

inline const std::vector<std::string>& englishWords() {
  static const std::vector<std::string> w = {
      "budget",   "meeting",  "invoice",  "delivery", "customer", "contract", "review",   "calendar", "travel",
      "report",   "order",    "team",     "office",   "price",    "payment",  "week",     "server",   "copy",
      "document", "draft",    "question", "deadline", "monday",   "tuesday",  "agenda",   "proposal", "data",
      "project",  "tomorrow", "thanks",   "regards",  "attached", "shipping", "call",     "number",   "account",
      "change",   "version",  "issue",    "solution", "answer",   "email",    "message",  "date",     "time",
      "room",     "address",  "phone",    "company",  "supplier", "warehouse", "release", "receipt",  "holiday",
      "training", "course",   "event",    "dinner",   "lunch",    "hotel",    "flight",   "ticket",   "booking",
      "rate",     "offer",    "discount", "campaign", "design",   "image",    "logo",     "website",  "page",
      "link",     "access",   "user",     "password", "security", "backup",   "migration", "test",    "error",
      "failure",  "setting",  "upgrade",  "task",     "priority", "urgent",   "pending",  "done",     "ready",
      "the",      "of",       "and",      "to",       "in",       "is",       "you",      "that",     "it",
      "for",      "on",       "with",     "as",       "we",       "this",     "be",       "at",       "have",
      "from",     "or",       "by",       "not",      "but",      "what",     "all",      "can",      "will"};
  return w;
}

inline const std::vector<std::string>& names() {
  static const std::vector<std::string> n = {
      "Ana García",     "Luis Martínez", "María López",   "Carlos Sánchez", "Lucía Pérez",  "Javier Gómez",
      "Elena Ruiz",     "Pablo Díaz",    "Sofía Moreno",  "Diego Álvarez",  "Laura Romero", "Jorge Navarro",
      "Carmen Torres",  "Raúl Domínguez", "Marta Gil",    "Sergio Vázquez", "John Smith",   "Emma Johnson",
      "Oliver Brown",   "Ava Williams",  "James Jones",   "Mia Miller",     "Noah Davis",   "Isabella Wilson",
      "Lucas Anderson", "Grace Taylor",  "Henry Thomas",  "Chloe Moore",    "Jack Martin",  "Zoe Jackson"};
  return n;
}

struct Person {
  std::string name, email;
};

// Formats a name and address for a header. A name the encoder leaves as it is goes in quotes; an
// encoded one must stay bare, because encoded words are not recognised inside a quoted string. The
// names hold no quotes or backslashes, so nothing is escaped.
inline std::string mailbox(const Person& p) {
  std::string n = ostrel::mime::EncodeWords(p.name);
  return (n == p.name ? "\"" + n + "\"" : n) + " <" + p.email + ">";
}

class Generator {
 public:
  // Makes 400 people from 30 names, so a name is shared by 13 or 14 addresses. As 30 is a multiple
  // of 3, a name keeps its domain: p0 and p30 are both "Ana García" at empresa.es.
  explicit Generator(unsigned seed) : rng_(seed) {
    for (size_t i = 0; i < 400; ++i) {
      const std::string& n = names()[i % names().size()];
      std::string mail = "p" + std::to_string(i) + (i % 3 == 0 ? "@empresa.es" : i % 3 == 1 ? "@example.org" : "@corp.example.com");
      people_.push_back({n, mail});
    }
  }

  // Message i of the mailbox, dated from start on, one every five minutes.
  std::string next(int i, int64_t start) {
    bool spanish = rng_() % 10 < 7;
    const auto& words = spanish ? spanishWords() : englishWords();
    Thread* parent = nullptr;
    // Two in five messages are replies once a conversation exists. The pointer goes into threads_,
    // so that vector must not grow or shrink until the reply has been stored back through it.
    if (!threads_.empty() && rng_() % 5 < 2) parent = &threads_[rng_() % threads_.size()];
    const Person& from = people_[rng_() % people_.size()];
    // The counter i keeps the ids of one mailbox distinct even when the random parts coincide.
    std::string id = "<" + std::to_string(i) + "." + std::to_string(rng_() % 1000000) + "@mail.example>";
    std::string subject;
    std::string quoted;
    std::string refs, inReplyTo;
    if (parent) {
      // The stored subject has no reply prefix, so prefixes don't pile up along a conversation.
      // The language is drawn anew for a reply and may differ from its parent's.
      subject = (spanish ? "Re: " : "RE: ") + parent->subject;
      inReplyTo = parent->lastID;
      // The parent's chain plus the parent's own id: after A and its reply B, a reply to B carries
      // "A B".
      refs = parent->refs + (parent->refs.empty() ? "" : " ") + parent->lastID;
      quoted = parent->lastText;
    } else {
      subject = sentence(words, 3 + static_cast<int>(rng_() % 5));
      // The cast matters because toupper is undefined for negative values, which a plain char can
      // hold. sentence() gets at least 3 words here, so subject[0] exists.
      subject[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(subject[0])));
      subject += " " + std::to_string(rng_() % 10000);
    }
    std::string text = (spanish ? "Hola,\n\n" : "Hi,\n\n");
    int paragraphs = 1 + static_cast<int>(rng_() % 4);
    for (int p = 0; p < paragraphs; ++p) {
      text += sentence(words, 20 + static_cast<int>(rng_() % 60)) + ".\n";
      // Codes and links make the vocabulary grow with the mail, as it does.
      if (rng_() % 3 == 0) text += "Ref. PED-" + std::to_string(rng_() % 900000 + 100000) + "\n";
      if (rng_() % 4 == 0) text += "https://intranet.example.com/docs/" + std::to_string(rng_() % 1000000) + "\n";
      text += "\n";
    }
    text += (spanish ? "Un saludo,\n" : "Best regards,\n") + from.name + "\n";
    // The message's own text stays apart from the quoted copy. Only the former is remembered for
    // the next reply, so quotes stay one level deep and messages don't swell along a conversation.
    std::string full = text;
    if (!quoted.empty()) {
      full += "\n";
      size_t at = 0;
      int lines = 0;
      while (at < quoted.size() && lines < 30) {
        size_t nl = quoted.find('\n', at);
        if (nl == std::string::npos) nl = quoted.size();
        full += "> " + quoted.substr(at, nl - at) + "\n";
        at = nl + 1;
        ++lines;
      }
    }

    std::string h;
    // Widened before multiplying so a large i can't overflow int. Message 12 is dated 3600 seconds
    // after start.
    int64_t date = start + static_cast<int64_t>(i) * 300;
    h += "Return-Path: <" + from.email + ">\r\n";
    h += "Received: from mx" + std::to_string(rng_() % 9) + ".example.net (mx.example.net [192.0.2." +
         std::to_string(rng_() % 250) + "])\r\n\tby mail.example.com with ESMTPS id " + std::to_string(rng_()) +
         "\r\n\tfor <me@example.com>; " + rfcDate(date) + "\r\n";
    h += "Date: " + rfcDate(date) + "\r\n";
    h += "From: " + mailbox(from) + "\r\n";
    h += "To: \"Yo\" <me@example.com>";
    if (rng_() % 3 == 0) h += ", " + mailbox(people_[rng_() % people_.size()]);
    h += "\r\n";
    if (rng_() % 4 == 0) h += "Cc: " + mailbox(people_[rng_() % people_.size()]) + "\r\n";
    h += "Subject: " + ostrel::mime::EncodeWords(subject) + "\r\n";
    h += "Message-ID: " + id + "\r\n";
    if (!inReplyTo.empty()) {
      h += "In-Reply-To: " + inReplyTo + "\r\n";
      h += "References: " + refs + "\r\n";
    }
    // A reply is never a newsletter, and the short circuit means it doesn't spend a draw here
    // either.
    bool newsletter = !parent && rng_() % 10 == 0;
    if (newsletter) h += "List-Unsubscribe: <mailto:baja@lista.example.org>, <https://lista.example.org/baja>\r\n";
    // The header block is left open, with no blank line after it. The body string starts with its
    // own Content-Type lines and brings the blank line that ends the headers.
    h += "MIME-Version: 1.0\r\n";

    unsigned kind = rng_() % 100;
    bool html = newsletter || kind < 45;
    bool attach = rng_() % 100 < 8;
    std::string body;
    // Quoted-printable can't produce "=_" and base64 has no underscore, so the encoded parts can't
    // contain a delimiter. Message 7 uses "=_b7" outside and "=_a7" inside, since nested
    // multiparts need different boundaries.
    std::string boundary = "=_b" + std::to_string(i);
    // Carries its own headers, so the same string serves as the whole message body or as one part
    // of a multipart.
    std::string textPart = "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
                           ostrel::mime::encodeQP(full) + "\r\n";
    std::string alt = textPart;
    std::string altType;
    if (html) {
      std::string markup = "<html><head><style>p{margin:0}</style></head><body><div style=\"font-family:Arial\">";
      size_t at = 0;
      while (at < full.size()) {
        size_t nl = full.find('\n', at);
        if (nl == std::string::npos) nl = full.size();
        std::string line = full.substr(at, nl - at);
        // Lines go in unescaped, which works because the words, names and links hold no "<" or
        // "&". A quoted blank line is "> ", not empty, so it becomes a paragraph rather than a
        // break.
        markup += line.empty() ? "<br>\n" : "<p>" + line + "</p>\n";
        at = nl + 1;
      }
      markup += "</div></body></html>\n";
      std::string htmlPart = "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
                             ostrel::mime::encodeQP(markup) + "\r\n";
      std::string ab = "=_a" + std::to_string(i);
      // Plain text comes first and HTML last, as multipart/alternative lists its versions from
      // least to most preferred.
      alt = "Content-Type: multipart/alternative; boundary=\"" + ab + "\"\r\n\r\n--" + ab + "\r\n" + textPart + "--" + ab +
            "\r\n" + htmlPart + "--" + ab + "--\r\n";
    }
    if (attach) {
      std::string data;
      size_t size = 8000 + rng_() % 50000;
      data.reserve(size);
      // One draw per byte, 8000 to 57999 in all. The content is random despite the .pdf name, so
      // it hardly compresses.
      for (size_t k = 0; k < size; ++k) data += static_cast<char>(rng_() & 0xff);
      std::string name = (spanish ? "documento_" : "document_") + std::to_string(rng_() % 1000) + ".pdf";
      // The text or alternative part is nested whole as the first part. The closing delimiter
      // follows the base64 directly, so the encoder's output has to end with a line break.
      body = "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\nThis is a multi-part message.\r\n--" +
             boundary + "\r\n" + alt + "--" + boundary + "\r\nContent-Type: application/pdf; name=\"" + name +
             "\"\r\nContent-Disposition: attachment; filename=\"" + name +
             "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + ostrel::mime::encodeBase64Lines(data) + "--" + boundary + "--\r\n";
    } else {
      body = alt;
    }

    // Keeps the conversation's first subject but this message's id, references and unquoted text,
    // ready for the next reply.
    Thread t{parent ? parent->subject : subject, id, refs, text};
    if (parent) {
      *parent = t;
    } else {
      threads_.push_back(t);
      // Holds at most 300 conversations. Replies overwrite their slot in place, so the one dropped
      // is the earliest started, even if it was answered recently.
      if (threads_.size() > 300) threads_.erase(threads_.begin());
    }
    return h + body;
  }

 private:
  // The state of a conversation after its latest message. refs stops short of lastID, which the
  // next reply appends.
  struct Thread {
    std::string subject, lastID, refs, lastText;
  };

  std::string sentence(const std::vector<std::string>& words, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) {
      if (k) out += ' ';
      out += words[rng_() % words.size()];
    }
    return out;
  }

  // Expects a time from 1970 on: division truncates toward zero, and a negative day count would
  // index days below 0. For example, 1700000000 gives day 19675 and 80000 seconds, so "Tue, 14 Nov
  // 2023 22:13:20 +0100".
  static std::string rfcDate(int64_t unix) {
    // Starts at Thursday because day 0, 1 January 1970, was one; 19675 % 7 is 5, Tuesday.
    static const char* days[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int64_t d = unix / 86400, secs = unix % 86400;
    // Civil date from days since the epoch.
    int64_t z = d + 719468, era = z / 146097, doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // Years are counted from March, which puts the leap day last. For day 19675, doe is 8658, yoe
    // 23, doy 258 and mp 8, which is November.
    int64_t y = yoe + era * 400, doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    if (month <= 2) ++y;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %d %s %d %02d:%02d:%02d +0100", days[d % 7], static_cast<int>(day),
                  months[month - 1], static_cast<int>(y), static_cast<int>(secs / 3600),
                  static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
    return buf;
  }

  std::mt19937 rng_;
  std::vector<Person> people_;
  std::vector<Thread> threads_;
};

// Writes n messages into dir/cur as a Maildir; returns the file paths in order.
inline std::vector<std::filesystem::path> writeMaildir(const std::filesystem::path& dir, int n, unsigned seed) {
  for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(dir / sub);
  Generator g(seed);
  std::vector<std::filesystem::path> out;
  // n must not be negative: the cast would turn it into a huge size and reserve would throw.
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // The suffix ":2,S" is the Maildir mark for a seen message. Message 12 becomes
    // "1700012.M12.bench:2,S". Names don't sort in message order once i has differing digit
    // counts, so callers should use the returned list for that.
    auto path = dir / "cur" / ("17000" + std::to_string(i) + ".M" + std::to_string(i) + ".bench:2,S");
    // Binary mode keeps the CRLF line ends as generated on platforms that translate newlines.
    std::ofstream f(path, std::ios::binary);
    std::string raw = g.next(i, 1'700'000'000);
    f.write(raw.data(), static_cast<std::streamsize>(raw.size()));
    out.push_back(path);
  }
  return out;
}

}  // namespace rawmail
