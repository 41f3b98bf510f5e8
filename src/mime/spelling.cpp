/*
 * Splits text into words in one pass that keeps two positions: a byte index for cutting Text and a
 * code point count for Start and End.
 */
#include "mime/spelling.h"

#include "base/strings.h"

namespace ostrel::mime {

std::vector<Word> Words(std::string_view text) {
  std::vector<Word> out;
  bool open = false;
  Word cur;
  size_t startByte = 0;
  int64_t idx = 0;
  size_t i = 0;
  while (i < text.size()) {
    base::Rune r = base::DecodeRune(text, i);
    bool letter = !(r.cp == base::kRuneError && r.len == 1) && base::IsLetter(r.cp);
    bool apostrophe = r.cp == U'\'' || r.cp == U'\u2019';
    if (letter) {
      if (!open) {
        open = true;
        cur.Start = idx;
        startByte = i;
      }
    } else if (!(apostrophe && open) && open) {
      cur.End = idx;
      // A closing apostrophe stays in the word. "l'été 2" gives one word, Start 0 and End 5,
      // though it spans seven bytes.
      cur.Text = std::string(text.substr(startByte, i - startByte));
      out.push_back(cur);
      open = false;
    }
    i += r.len;
    ++idx;
  }
  if (open) {
    cur.End = idx;
    cur.Text = std::string(text.substr(startByte));
    out.push_back(cur);
  }
  return out;
}

}  // namespace ostrel::mime
