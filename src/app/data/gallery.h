// The attachments section: every named attachment narrowed by text, type,
// account, date and size, sorted four ways, with how many each choice of
// every filter would give with the others as they stand.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "store/records.h"

namespace ostrel::data {

// The loaded attachment rows; never changed once loaded, shared by keys.
struct GalleryItems {
  std::vector<store::AttachmentInfo> Files;

  // What the search and the type filter read of each file, worked out once
  // per source on first use.
  struct Texts {
    std::string Name, SenderName, SenderEmail, Subject;  // lower-cased
    std::string Type;                                   // AttachmentExt of the name
  };
  const std::vector<Texts>& texts() const;

 private:
  mutable std::once_flag once_;
  mutable std::vector<Texts> texts_;
};

struct GalleryKey {
  std::shared_ptr<const GalleryItems> Source;  // compared by identity
  std::string Query;
  std::string Extensions;  // selected types joined by '\0'; empty for none
  int64_t Account = 0;     // 0 for every account
  int Date = 0;            // position in GalleryDates
  int Size = 0;            // position in GallerySizes
  int Sort = 0;            // 0 newest first, 1 oldest first, 2 largest first, 3 by file name
  bool operator==(const GalleryKey& o) const {
    return Source.get() == o.Source.get() && Query == o.Query && Extensions == o.Extensions &&
           Account == o.Account && Date == o.Date && Size == o.Size && Sort == o.Sort;
  }
};

struct GalleryDate {
  std::string_view Label;
  int DaysBack = 0;  // 0 for no limit
};
struct GallerySize {
  std::string_view Label;
  int64_t Min = 0;  // included; 0 for no bound
  int64_t Max = 0;  // excluded; 0 for no bound
};
extern const std::array<GalleryDate, 5> GalleryDates;
extern const std::array<GallerySize, 5> GallerySizes;

struct GalleryResult {
  std::vector<store::AttachmentInfo> Shown;
  std::map<std::string, int> ExtCounts;      // rows passing every filter but the type
  std::map<int64_t, int> AccountCount;       // every filter but the account; 0 holds the sum
  std::array<int, 5> DateCounts{};           // every filter but the date, per date row
  std::array<int, 5> SizeCounts{};           // every filter but the size, per size row
};

// The filtered, sorted rows of the source and the choices' counts, as of
// now. Fails with the context's error when it ends (checked every 256
// rows) and with an error for a date or size position outside its table.
base::Result<GalleryResult> GalleryResults(const base::Context& ctx, const GalleryKey& key, base::Time now);
base::Result<GalleryResult> GalleryResults(const base::Context& ctx, const GalleryKey& key);

// The lower-cased extension of a file name ("pdf"), or "otros" when it has
// none, an empty one, one over 8 bytes or one with a blank or a bracket.
std::string AttachmentExt(std::string_view filename);
// The chips: every counted type and every selected one; by count, highest
// first, then by name; "otros" last.
std::vector<std::string> AttachmentTypes(const std::map<std::string, int>& counts,
                                         const std::set<std::string>& selected);
// "Otros" for "otros", else the type in upper case.
std::string AttachmentTypeLabel(std::string_view type);

}  // namespace ostrel::data
