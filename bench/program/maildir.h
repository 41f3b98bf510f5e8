// A generated Maildir for the whole-program benchmark: conversations of one
// to eight messages among a few hundred people, some with HTML and some with
// a PDF attached, and words placed so that searches find a sender, a rare
// word, a word in most of the mail and a phrase. Made once per size in a
// cache folder and reused by later runs.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "base/format.h"

namespace ostrel::bench {

// What the searches look for; the generator puts each where its comment says.
inline constexpr const char* kSender = "carmen.ruiz@ejemplo.example";  // writes one message in 200
inline constexpr const char* kRareWord = "zarzaparrilla";                // in 8 messages
inline constexpr const char* kBroadWord = "saludos";                     // in nine bodies of ten
inline constexpr const char* kPhrase = "orden del día";                  // in one body of 30
inline constexpr const char* kFilteredWord = "presupuesto";              // in one body of 10

namespace maildir_detail {

inline const std::vector<std::string>& People() {
  static const std::vector<std::string> people = [] {
    const char* first[] = {"Ana", "Luis", "Marta", "Jorge", "Lucía", "Pablo", "Elena", "Diego", "Sara", "Raúl",
                           "Irene", "Tomás", "Nuria", "Óscar", "Paula", "Iván", "Clara", "Hugo", "Alba", "Mario"};
    const char* last[] = {"García", "López", "Martín", "Sánchez", "Gómez", "Díaz", "Moreno", "Álvarez", "Romero",
                          "Navarro", "Torres", "Ramos", "Gil", "Serrano", "Molina"};
    const char* plain[] = {"garcia", "lopez", "martin", "sanchez", "gomez", "diaz", "moreno", "alvarez", "romero",
                           "navarro", "torres", "ramos", "gil", "serrano", "molina"};
    const char* firstPlain[] = {"ana",   "luis",  "marta", "jorge", "lucia", "pablo", "elena",
                                "diego", "sara",  "raul",  "irene", "tomas", "nuria", "oscar",
                                "paula", "ivan",  "clara", "hugo",  "alba",  "mario"};
    std::vector<std::string> out;
    for (int f = 0; f < 20; ++f)
      for (int l = 0; l < 15; ++l)
        out.push_back(base::Sprintf("%s %s <%s.%s@%s.example>", first[f], last[l], firstPlain[f], plain[l],
                                    (f + l) % 3 ? "empresa" : "correo"));
    return out;
  }();
  return people;
}

// Made-up words from syllables, so the index holds a real vocabulary.
inline const std::vector<std::string>& Words() {
  static const std::vector<std::string> words = [] {
    const char* syl[] = {"ca", "me", "ro", "ti", "lu", "sa", "pe", "do", "ni", "ba", "te", "mo", "ra",
                         "ve", "li", "ga", "so", "fe", "nu", "ta", "pi", "co", "da", "le", "mi", "no"};
    const char* common[] = {"el", "la", "de", "que", "en", "los", "por", "con", "para", "una", "las", "del",
                            "proyecto", "reunión", "semana", "equipo", "cliente", "entrega", "informe", "fecha"};
    std::vector<std::string> out(std::begin(common), std::end(common));
    std::mt19937 rng(7);
    while (out.size() < 6000) {
      std::string w;
      int n = 2 + static_cast<int>(rng() % 3);
      for (int i = 0; i < n; ++i) w += syl[rng() % 26];
      out.push_back(w);
    }
    return out;
  }();
  return words;
}

inline std::string Paragraph(std::mt19937& rng, int words) {
  const auto& vocab = Words();
  std::string p;
  for (int i = 0; i < words; ++i) {
    // Common words far more often than the rest, as in real text.
    size_t at = rng() % 3 ? rng() % 20 : rng() % vocab.size();
    if (!p.empty()) p += i % 12 ? " " : ".\r\n";
    p += vocab[at];
  }
  return p + ".";
}

inline std::string Base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t line = 0;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<uint8_t>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<uint8_t>(in[i + 2]);
    out += t[(v >> 18) & 63];
    out += t[(v >> 12) & 63];
    out += i + 1 < in.size() ? t[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? t[v & 63] : '=';
    if (++line == 19) {
      out += "\r\n";
      line = 0;
    }
  }
  return out + "\r\n";
}

inline std::string Date(int64_t t) {
  static const char* days[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  gmtime_r(&tt, &tm);
  return base::Sprintf("%s, %02d %s %d %02d:%02d:%02d +0000", days[(t / 86400) % 7], tm.tm_mday, months[tm.tm_mon],
                       tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace maildir_detail

// The raw message i of n (dates over three years, a conversation's messages
// an hour or more apart); *date gets its date and *seen its flag.
inline std::string GeneratedMessage(int i, int n, int64_t* date, bool* seen) {
  using namespace maildir_detail;
  std::mt19937 rng(static_cast<uint32_t>(i) * 2654435761u + 1);
  // Conversations take consecutive numbers: thread t holds 1 to 8 messages.
  std::mt19937 trng(static_cast<uint32_t>(i / 8) + 99);
  int size = 1 + static_cast<int>(trng() % 8);
  int thread = i / 8 * 8, at = i - thread;
  bool reply = at > 0 && at < size;
  if (!reply) thread = i, at = 0;  // past the conversation's end: a message of its own
  const int64_t start = 1'700'000'000;
  *date = start + static_cast<int64_t>(i) * (3LL * 365 * 86400) / n + at * 3600;
  *seen = rng() % 10 != 0;

  const auto& people = People();
  std::string from = i % 200 == 7 ? std::string("Carmen Ruiz <") + kSender + ">" : people[rng() % people.size()];
  std::string to = "Ana <ana@example.com>";
  std::string subject = base::Sprintf("%s del %s %d", at ? "Re: Revisión" : "Revisión", "proyecto", thread);
  std::string text = base::Sprintf("Hola,\r\n\r\n%s\r\n\r\n%s\r\n", Paragraph(rng, 40 + static_cast<int>(rng() % 120)),
                                   Paragraph(rng, 20 + static_cast<int>(rng() % 60)));
  if (rng() % 10 == 0) text += std::string("Adjunto el ") + kFilteredWord + " revisado.\r\n";
  if (rng() % 30 == 0) text += std::string("Queda pendiente el ") + kPhrase + " de la próxima reunión.\r\n";
  if (i % (n / 8 > 0 ? n / 8 : 1) == 3) text += std::string("Nos vemos en la ") + kRareWord + ".\r\n";
  if (rng() % 10 != 0) text += std::string("\r\n") + (rng() % 2 ? "Saludos" : "Un saludo y saludos") + ",\r\n";

  std::string head = base::Sprintf("From: %s\r\nTo: %s\r\nSubject: %s\r\nDate: %s\r\nMessage-ID: <g%d@bench.example>\r\n",
                                   from, to, subject, Date(*date), i);
  if (at > 0) {
    std::string refs;
    for (int k = thread; k < i; ++k) refs += base::Sprintf("%s<g%d@bench.example>", refs.empty() ? "" : " ", k);
    head += base::Sprintf("In-Reply-To: <g%d@bench.example>\r\nReferences: %s\r\n", i - 1, refs);
  }
  head += "MIME-Version: 1.0\r\n";

  std::string plain = "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + text;
  std::string body = plain;
  if (rng() % 3 == 0) {
    std::string html = "<html><body><p>" + text + "</p></body></html>\r\n";
    body = "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt\r\n" + plain +
           "--alt\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + html +
           "--alt--\r\n";
  }
  if (rng() % 10 == 0) {
    std::string pdf = "%PDF-1.4\n";
    size_t bytes = 4000 + rng() % 28000;
    while (pdf.size() < bytes) pdf += static_cast<char>(rng() & 0xff);
    body = "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\n" + body +
           base::Sprintf("--mix\r\nContent-Type: application/pdf; name=\"informe-%d.pdf\"\r\n"
                         "Content-Disposition: attachment; filename=\"informe-%d.pdf\"\r\n"
                         "Content-Transfer-Encoding: base64\r\n\r\n",
                         i, i) +
           Base64(pdf) + "--mix--\r\n";
  }
  return head + body;
}

// The Maildir of n generated messages below cache (made when absent; a
// half-made one is made again), owned by owner:owner for Dovecot's mail
// processes. Returns its path, "" on failure with *err set; *bytes gets
// the mail's size.
inline std::string GeneratedMaildir(const std::string& cache, int n, uid_t owner, int64_t* bytes, std::string* err) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path done = fs::path(cache) / "Maildir";
  const fs::path stamp = fs::path(cache) / "complete";
  if (fs::exists(stamp, ec)) {
    std::ifstream(stamp) >> *bytes;
    return done.string();
  }
  fs::remove_all(cache, ec);
  const fs::path part = fs::path(cache) / "Maildir.partial";
  for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(part / sub, ec);
  if (ec) {
    *err = "cannot make " + part.string() + ": " + ec.message();
    return "";
  }
  *bytes = 0;
  for (int i = 0; i < n; ++i) {
    int64_t date = 0;
    bool seen = false;
    std::string raw = GeneratedMessage(i, n, &date, &seen);
    *bytes += static_cast<int64_t>(raw.size());
    fs::path file = part / "cur" / base::Sprintf("%d.M%dP1.bench,S=%d:2,%s", date, i, raw.size(), seen ? "S" : "");
    {
      std::ofstream out(file, std::ios::binary);
      out << raw;
      if (!out) {
        *err = "cannot write " + file.string();
        return "";
      }
    }
    // The file's time is the message's internal date.
    struct timeval tv[2] = {{static_cast<time_t>(date), 0}, {static_cast<time_t>(date), 0}};
    (void)utimes(file.c_str(), tv);
    (void)chown(file.c_str(), owner, owner);
  }
  for (const auto& d : {fs::path(cache), part, part / "cur", part / "new", part / "tmp"})
    (void)chown(d.c_str(), owner, owner);
  fs::rename(part, done, ec);
  if (ec) {
    *err = "cannot rename " + part.string() + ": " + ec.message();
    return "";
  }
  std::ofstream(stamp) << *bytes;
  return done.string();
}

}  // namespace ostrel::bench
