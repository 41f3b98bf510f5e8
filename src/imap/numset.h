// Number sets: message sequence numbers or UIDs in the IMAP sequence-set form
// ("1:3,7,10:*"), kept canonical (sorted, merged, "n:*" absorbing what follows).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace ostrel::imap {

using UID = uint32_t;

// The largest number of values Nums expands a set into; a server's result may
// name a range as wide as 1:4294967295.
inline constexpr size_t kMaxExpandedNums = 10'000'000;

// One range; 0 stands for "*". A single number n is {n, n}, "*" is {0, 0},
// "n:*" is {n, 0}.
struct Range {
  uint32_t Start = 0;
  uint32_t Stop = 0;

  bool Contains(uint32_t q) const;
  // The range lies wholly before q.
  bool Less(uint32_t q) const;
  // The union when the two overlap, touch or one holds the other; else *this
  // and false.
  std::pair<Range, bool> Merge(Range other) const;
  std::string String() const;
  bool operator==(const Range&) const = default;
};
using SeqRange = Range;
using UIDRange = Range;

namespace detail {

class RangeSet {
 public:
  void AddNum(uint32_t n);
  template <class... N>
  void AddNums(N... n) {
    (AddNum(static_cast<uint32_t>(n)), ...);
  }
  // Inserts one range, its bounds put in order first (7,3 is 3:7; 0,5 is 5:*).
  void AddRange(uint32_t start, uint32_t stop);
  void AddSet(const RangeSet& other);
  bool Empty() const { return ranges_.empty(); }
  // The set ends in "*".
  bool Dynamic() const;
  // True when q is not 0 and some range holds it.
  bool Contains(uint32_t q) const;
  // Every number in ascending order. Fails for a set holding "*" and for one
  // of more than kMaxExpandedNums numbers.
  base::Result<std::vector<uint32_t>> Nums() const;
  std::string String() const;
  const std::vector<Range>& Ranges() const { return ranges_; }
  bool operator==(const RangeSet&) const = default;

 protected:
  std::pair<size_t, bool> search(uint32_t q) const;
  void insert(Range v);
  std::vector<Range> ranges_;
};

}  // namespace detail

// The set shared by both kinds; SeqSet and UIDSet are made from it.
using Set = detail::RangeSet;

// Parses "1:3,7,10:*" (bounds put in order, "*" as 0). On failure returns the
// ranges of the parts before the bad one with the error ("imap: bad number
// set value %q").
std::pair<Set, std::optional<base::Error>> ParseSet(std::string_view s);

// Message sequence numbers.
class SeqSet : public detail::RangeSet {
 public:
  SeqSet() = default;
  explicit SeqSet(Set s) : RangeSet(std::move(s)) {}
  template <class... N>
  static SeqSet Of(N... n) {
    SeqSet s;
    s.AddNums(n...);
    return s;
  }
};

// Message UIDs; one distinguished value stands for "$", the result saved by
// SEARCH RETURN (SAVE).
class UIDSet : public detail::RangeSet {
 public:
  UIDSet() = default;
  explicit UIDSet(Set s) : RangeSet(std::move(s)) {}
  template <class... N>
  static UIDSet Of(N... n) {
    UIDSet s;
    s.AddNums(n...);
    return s;
  }
  // The saved-search-result marker; it survives copying and is never equal
  // to an ordinary empty set.
  static UIDSet SearchRes();
  bool IsSearchRes() const { return searchRes_; }
  bool Dynamic() const { return searchRes_ || RangeSet::Dynamic(); }
  std::string String() const { return searchRes_ ? "$" : RangeSet::String(); }
  bool operator==(const UIDSet&) const = default;

 private:
  bool searchRes_ = false;
};

// Either kind of set; a holder asks which one it has when it needs numbers.
class NumSet {
 public:
  NumSet() = default;
  NumSet(SeqSet s) : v_(std::move(s)) {}
  NumSet(UIDSet s) : v_(std::move(s)) {}
  bool IsSeq() const { return v_.index() == 0; }
  bool IsUID() const { return v_.index() == 1; }
  const SeqSet* Seq() const { return std::get_if<SeqSet>(&v_); }
  const UIDSet* UIDs() const { return std::get_if<UIDSet>(&v_); }
  std::string String() const;
  bool Dynamic() const;
  bool Empty() const;
  bool Contains(uint32_t q) const;

 private:
  std::variant<SeqSet, UIDSet> v_;
};

bool IsSearchRes(const NumSet& s);

}  // namespace ostrel::imap
