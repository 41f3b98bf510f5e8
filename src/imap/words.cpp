/*
 * Decodes encoded words to UTF-8 by giving the shared word decoder a converter for a small set of
 * charsets. A converter error reports an unknown charset or bytes that do not fit.
 */
#include "imap/words.h"

#include "base/encoded_words.h"
#include "base/format.h"
#include "base/strings.h"

namespace ostrel::imap {

namespace {

base::Result<std::string> threeCharsets(std::string_view charset, std::string_view bytes) {
  // Charset names are compared exactly, in lower case.
  bool latin1 = charset == "iso-8859-1" || charset == "latin1";
  if (charset != "utf-8" && charset != "us-ascii" && !latin1) {
    return base::Fail(base::Errorf("imap: unknown charset %q", charset));
  }
  if (latin1) {
    // Every Latin-1 byte is the code point of the same number.
    std::string utf8;
    for (unsigned char c : bytes) base::AppendRune(utf8, c);
    return utf8;
  }
  // US-ASCII shares the UTF-8 check, so valid UTF-8 above 0x7f passes under that label too.
  if (!base::ValidUTF8(bytes)) return base::Fail(base::Error("imap: encoded word is not valid UTF-8"));
  return std::string(bytes);
}

}  // namespace

base::Result<std::string> DecodeWordsUTF8(std::string_view s) {
  static const base::WordCharsets charsets{threeCharsets, nullptr, nullptr};
  return base::DecodeEncodedWords(s, charsets);
}

}  // namespace ostrel::imap
