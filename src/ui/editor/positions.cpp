/*
 * Converts between UTF-16 offsets and code points by walking the string from its start, with a
 * surrogate pair as one step and a lone half as one code point. The batch version sorts indices
 * instead of the positions, so one forward walk serves all of them and results land in the
 * caller's order.
 */
#include "ui/editor/positions.h"

#include <algorithm>
#include <numeric>

namespace ostrel::ui {

int CodePointsBefore(const QString& s, int u16) {
  int end = std::clamp(u16, 0, static_cast<int>(s.size()));
  int n = 0;
  for (int i = 0; i < end; ++i) {
    // The low half of a pair adds nothing: the pair was counted at its high half.
    if (s.at(i).isLowSurrogate() && i > 0 && s.at(i - 1).isHighSurrogate()) continue;
    ++n;
  }
  return n;
}

int Utf16Offset(const QString& s, int cp) {
  int size = static_cast<int>(s.size());
  int i = 0;
  for (int n = 0; n < cp && i < size; ++n) {
    bool pair = s.at(i).isHighSurrogate() && i + 1 < size && s.at(i + 1).isLowSurrogate();
    i += pair ? 2 : 1;
  }
  return i;
}

int CodePointLength(const QString& s) { return CodePointsBefore(s, static_cast<int>(s.size())); }

std::vector<int> Utf16Offsets(const QString& s, const std::vector<int>& cps) {
  std::vector<size_t> order(cps.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cps[a] < cps[b]; });
  std::vector<int> out(cps.size());
  int size = static_cast<int>(s.size());
  int i = 0, n = 0;
  for (size_t k : order) {
    // The walk resumes where the last position stopped; repeated or negative positions do not move
    // it.
    while (n < cps[k] && i < size) {
      bool pair = s.at(i).isHighSurrogate() && i + 1 < size && s.at(i + 1).isLowSurrogate();
      i += pair ? 2 : 1;
      ++n;
    }
    out[k] = i;
  }
  return out;
}

}  // namespace ostrel::ui
