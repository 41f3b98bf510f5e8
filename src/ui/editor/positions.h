// Positions in the rich-text editor. Qt counts UTF-16 units; the rest of the
// program (the word splitter, drop offsets, the signature walk) counts code
// points, so an emoji is one character here and two units in Qt. Every
// position the editor takes or gives out is in code points.
#pragma once

#include <QString>

#include <vector>

namespace ostrel::ui {

// A range of characters in code points.
struct TextRange {
  int start = 0;
  int length = 0;
  bool operator==(const TextRange&) const = default;
};

// The code points in s before UTF-16 offset u16 (clamped to s). An offset
// inside a surrogate pair counts the pair as before it.
int CodePointsBefore(const QString& s, int u16);
// The UTF-16 offset of code point cp in s (clamped to s's length).
int Utf16Offset(const QString& s, int cp);
// The number of code points in s.
int CodePointLength(const QString& s);

// Converts many code-point positions at once, in one pass over s; positions
// need not be sorted. Each result is clamped to s.
std::vector<int> Utf16Offsets(const QString& s, const std::vector<int>& cps);

}  // namespace ostrel::ui
