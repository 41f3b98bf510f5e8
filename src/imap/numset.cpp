/*
 * Keeps sets of numbers as a sorted vector of ranges that neither overlap nor touch, and turns
 * them into text and back. Additions, including those from ParseSet, end in insert, which finds
 * the place with search and joins neighbours with Range::Merge. Lookup, expansion and the test for
 * "*" depend on the order insert leaves. The bound 0 stands for "*" and sorts after every number,
 * so comparisons treat it apart.
 */
#include "imap/numset.h"

#include <charconv>

#include "base/format.h"

namespace ostrel::imap {

// Asking for 0 asks for "*", which only a range with an open end holds. The lone "*" has Start 0
// and so holds no ordinary number.
bool Range::Contains(uint32_t q) const {
  if (q == 0) return Stop == 0;
  return Start != 0 && Start <= q && (q <= Stop || Stop == 0);
}

bool Range::Less(uint32_t q) const { return Stop != 0 && (Stop < q || q == 0); }

std::pair<Range, bool> Range::Merge(Range t) const {
  const Range& s = *this;
  if (s == t) return {s, true};
  if (s.Start != 0 && t.Start != 0) {
    Range a = s, b = t;
    if (b.Start < a.Start) std::swap(a, b);
    // a starts first, so it holds all of b when it is open-ended or when both ends are numbers and
    // a's is not the lower.
    if (a.Stop == 0 || (b.Stop != 0 && a.Stop >= b.Stop)) return {a, true};
    // Touching ranges join too: 1:3 and 4:6 give 3 + 1 >= 4, hence 1:6. The sum is 64-bit because
    // 4294967295 + 1 would wrap to 0. An open end carries over, so 1:3 and 4:* give 1:*.
    if (a.Stop + uint64_t{1} >= b.Start || a.Stop == UINT32_MAX) return {Range{a.Start, b.Stop}, true};
    return {s, false};
  }
  // Exactly one of them is "*": only "n:*" absorbs it.
  const Range& other = s.Start == 0 ? t : s;
  if (other.Stop == 0) return {other, true};
  return {s, false};
}

std::string Range::String() const {
  auto num = [](uint32_t n) { return n == 0 ? std::string("*") : std::to_string(n); };
  if (Start == Stop) return num(Start);
  return num(Start) + ":" + num(Stop);
}

namespace detail {

void RangeSet::AddNum(uint32_t n) { insert(Range{n, n}); }

void RangeSet::AddRange(uint32_t start, uint32_t stop) {
  if ((stop < start && stop != 0) || start == 0) std::swap(start, stop);
  insert(Range{start, stop});
}

void RangeSet::AddSet(const RangeSet& other) {
  for (const Range& r : other.ranges_) insert(r);
}

bool RangeSet::Dynamic() const { return !ranges_.empty() && ranges_.back().Stop == 0; }

bool RangeSet::Contains(uint32_t q) const {
  if (q == 0) return false;
  auto [i, found] = search(q);
  return found;
}

base::Result<std::vector<uint32_t>> RangeSet::Nums() const {
  uint64_t total = 0;
  for (const Range& r : ranges_) {
    if (r.Stop == 0) return base::Fail(base::Error("imap: number set holds *"));
    total += uint64_t{r.Stop} - r.Start + 1;
  }
  // Checked before reserve, so a huge range is refused without allocating for it.
  if (total > kMaxExpandedNums) {
    return base::Fail(base::Errorf("imap: number set too large to expand (%d numbers)", total));
  }
  std::vector<uint32_t> out;
  out.reserve(total);
  for (const Range& r : ranges_) {
    // The counter is 64-bit because a 32-bit one would wrap at Stop 4294967295 and never leave the
    // loop.
    for (uint64_t n = r.Start; n <= r.Stop; ++n) out.push_back(static_cast<uint32_t>(n));
  }
  return out;
}

std::string RangeSet::String() const {
  std::string out;
  for (size_t i = 0; i < ranges_.size(); ++i) {
    if (i) out += ',';
    out += ranges_[i].String();
  }
  return out;
}

// Binary search for the first range not wholly before q; the index is the size when there is none.
// With 1:3,7:9, q 8 gives {1, true}, 5 gives {1, false} and 12 gives {2, false}.
std::pair<size_t, bool> RangeSet::search(uint32_t q) const {
  size_t n = ranges_.size();
  if (n == 0) return {0, false};
  size_t lo = 0, hi = n - 1;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (ranges_[mid].Less(q)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (ranges_[lo].Less(q)) return {n, false};
  return {lo, ranges_[lo].Contains(q)};
}

// Adds v and restores the canonical form. Adding 4:6 to 1:3,7:9 finds index 1, grows 1:3 to 1:6,
// then takes in 7:9 and erases it, leaving 1:9.
void RangeSet::insert(Range v) {
  auto [i, found] = search(v.Start);
  bool merged = false;
  // The range before i ends below v.Start but may still touch it, as 1:3 does 4.
  if (i > 0) {
    auto [u, ok] = ranges_[i - 1].Merge(v);
    if (ok) {
      ranges_[i - 1] = u;
      merged = true;
    }
  }
  if (i == ranges_.size()) {
    if (!merged) ranges_.push_back(v);
    return;
  }
  size_t k;
  if (!merged) {
    auto [u, ok] = ranges_[i].Merge(v);
    if (!ok) {
      ranges_.insert(ranges_.begin() + static_cast<ptrdiff_t>(i), v);
      return;
    }
    ranges_[i] = u;
    k = i;
  } else {
    k = i - 1;
  }
  // The grown range can reach several later ones. They are sorted, so the first that does not
  // merge ends the run.
  size_t j = k + 1;
  for (; j < ranges_.size(); ++j) {
    auto [u, ok] = ranges_[k].Merge(ranges_[j]);
    if (!ok) break;
    ranges_[k] = u;
  }
  ranges_.erase(ranges_.begin() + static_cast<ptrdiff_t>(k + 1), ranges_.begin() + static_cast<ptrdiff_t>(j));
}

namespace {

bool parseNum(std::string_view s, uint32_t& out) {
  if (s == "*") {
    out = 0;
    return true;
  }
  // A leading zero is refused, so 0 comes out only for "*". Values above 4294967295 fail in
  // from_chars.
  if (s.empty() || s[0] < '1' || s[0] > '9') return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

}  // namespace detail

std::pair<Set, std::optional<base::Error>> ParseSet(std::string_view s) {
  Set set;
  size_t pos = 0;
  for (;;) {
    size_t comma = s.find(',', pos);
    std::string_view part = s.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    uint32_t start = 0, stop = 0;
    size_t colon = part.find(':');
    bool ok = colon == std::string_view::npos ? detail::parseNum(part, start)
                                              : detail::parseNum(part.substr(0, colon), start) &&
                                                    detail::parseNum(part.substr(colon + 1), stop);
    // An empty part fails as well, so "", "1," and "1,,2" are all errors.
    if (!ok) return {std::move(set), base::Errorf("imap: bad number set value %q", part)};
    if (colon == std::string_view::npos) stop = start;
    set.AddRange(start, stop);
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return {std::move(set), std::nullopt};
}

UIDSet UIDSet::SearchRes() {
  UIDSet s;
  s.searchRes_ = true;
  return s;
}

// visit calls the method of the concrete class, which matters because UIDSet hides the non-virtual
// String and Dynamic of its base to handle "$".
std::string NumSet::String() const {
  return std::visit([](const auto& s) { return s.String(); }, v_);
}

bool NumSet::Dynamic() const {
  return std::visit([](const auto& s) { return s.Dynamic(); }, v_);
}

// Looks at ranges only, so the "$" marker counts as empty too; IsSearchRes tells them apart.
bool NumSet::Empty() const {
  return std::visit([](const auto& s) { return s.Empty(); }, v_);
}

bool NumSet::Contains(uint32_t q) const {
  return std::visit([q](const auto& s) { return s.Contains(q); }, v_);
}

bool IsSearchRes(const NumSet& s) { return s.UIDs() && s.UIDs()->IsSearchRes(); }

}  // namespace ostrel::imap
