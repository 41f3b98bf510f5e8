// The attachments section's filters, counts and sorts over the loaded rows,
// in one pass.
#include "app/data/gallery.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <utility>

#include "app/data/mail.h"
#include "base/format.h"
#include "base/strings.h"

namespace ostrel::data {

// GalleryKey::Date and DateCounts use positions in this table, so reordering rows changes what a
// key means, and a new row needs a larger DateCounts too.
const std::array<GalleryDate, 5> GalleryDates = {{
    {"Cualquier fecha", 0},
    {"Últimos 7 días", 7},
    {"Últimos 30 días", 30},
    {"Últimos 90 días", 90},
    {"Último año", 365},
}};

// Ranges include Min and exclude Max, so a file of exactly 100000 bytes belongs to "100 kB – 1 MB"
// and to no neighbour. Positions are shared with GalleryKey::Size and SizeCounts.
const std::array<GallerySize, 5> GallerySizes = {{
    {"Cualquier tamaño", 0, 0},
    {"Menos de 100 kB", 0, 100000},
    {"100 kB – 1 MB", 100000, 1000000},
    {"1 – 10 MB", 1000000, 10000000},
    {"Más de 10 MB", 10000000, 0},
}};

const std::vector<GalleryItems::Texts>& GalleryItems::texts() const {
  // Keys share one const source, so call_once lets concurrent searches build the texts a single
  // time. Entry i describes Files[i], which is why Files must not change after this.
  std::call_once(once_, [this] {
    texts_.reserve(Files.size());
    for (const store::AttachmentInfo& f : Files) {
      texts_.push_back({base::ToLower(f.Filename), base::ToLower(f.From.Name), base::ToLower(f.From.Email),
                        base::ToLower(f.Subject), AttachmentExt(f.Filename)});
    }
  });
  return texts_;
}

std::string AttachmentExt(std::string_view filename) {
  std::optional<size_t> dot;
  for (size_t i = filename.size(); i-- > 0;) {
    char c = filename[i];
    // Stops at a path separator, so a dot in a folder name isn't taken for an extension:
    // "v1.2/leeme" gives "otros", while "a.tar.GZ" gives "gz".
    if (c == '/' || c == '\\') break;
    if (c == '.') {
      dot = i;
      break;
    }
  }
  if (!dot) return "otros";
  std::string ext = base::ToLower(filename.substr(*dot + 1));
  if (ext.empty() || ext.size() > 8 || ext.find_first_of(" ()[]") != std::string::npos) return "otros";
  return ext;
}

std::vector<std::string> AttachmentTypes(const std::map<std::string, int>& counts,
                                         const std::set<std::string>& selected) {
  std::vector<std::string> out;
  for (const auto& [type, n] : counts) out.push_back(type);
  for (const std::string& type : selected) {
    // A selected type stays listed with a count of 0 even when the other filters leave no file of
    // it.
    if (!counts.count(type)) out.push_back(type);
  }
  auto countOf = [&](const std::string& type) {
    auto it = counts.find(type);
    return it == counts.end() ? 0 : it->second;
  };
  std::sort(out.begin(), out.end(), [&](const std::string& a, const std::string& b) {
    bool ao = a == "otros", bo = b == "otros";
    // When just one of the two is "otros", the other goes first, whatever their counts.
    if (ao != bo) return bo;
    int ca = countOf(a), cb = countOf(b);
    return ca != cb ? ca > cb : a < b;
  });
  return out;
}

std::string AttachmentTypeLabel(std::string_view type) {
  return type == "otros" ? "Otros" : base::ToUpper(type);
}

base::Result<GalleryResult> GalleryResults(const base::Context& ctx, const GalleryKey& key, base::Time now) {
  if (key.Date < 0 || static_cast<size_t>(key.Date) >= GalleryDates.size()) {
    return base::Fail(base::Errorf("gallery: no date choice %d", key.Date));
  }
  if (key.Size < 0 || static_cast<size_t>(key.Size) >= GallerySizes.size()) {
    return base::Fail(base::Errorf("gallery: no size choice %d", key.Size));
  }
  std::set<std::string, std::less<>> selected;
  if (!key.Extensions.empty()) {
    // Splits on the zero byte: "pdf" and "png" joined by it give two entries. The view carries its
    // length, so the zero byte doesn't end it early.
    for (std::string_view rest = key.Extensions;;) {
      size_t cut = rest.find('\0');
      selected.emplace(rest.substr(0, cut));
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
  }
  if (auto err = ctx.Err()) return base::Fail(*err);

  const std::string query = base::ToLower(base::TrimSpace(key.Query));
  // Every row's cutoff is worked out once here, since DateCounts needs them all and not just the
  // chosen one.
  std::array<std::optional<base::Time>, GalleryDates.size()> cutoffs;
  for (size_t i = 0; i < GalleryDates.size(); ++i) {
    if (GalleryDates[i].DaysBack > 0) cutoffs[i] = now.AddDate(0, 0, -GalleryDates[i].DaysBack);
  }
  const std::optional<base::Time>& cutoff = cutoffs[static_cast<size_t>(key.Date)];
  const GallerySize& size = GallerySizes[static_cast<size_t>(key.Size)];
  auto within = [](const GallerySize& s, int64_t n) { return (s.Min == 0 || n >= s.Min) && (s.Max == 0 || n < s.Max); };

  GalleryResult out;
  // No source means an empty result, not an error, but a bad date or size position has already
  // failed above.
  if (!key.Source) return out;
  const std::vector<store::AttachmentInfo>& files = key.Source->Files;
  const std::vector<GalleryItems::Texts>& texts = key.Source->texts();
  std::vector<size_t> shown;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i % 256 == 0) {
      if (auto err = ctx.Err()) return base::Fail(*err);
    }
    const store::AttachmentInfo& f = files[i];
    const GalleryItems::Texts& t = texts[i];
    // A query of blanks trims to an empty string, which find locates in any text, so it matches
    // every row.
    const bool text = key.Query.empty() || t.Name.find(query) != std::string::npos ||
                      t.SenderName.find(query) != std::string::npos ||
                      t.SenderEmail.find(query) != std::string::npos || t.Subject.find(query) != std::string::npos;
    // The text search narrows the counts as well, so a miss ends the row here.
    if (!text) continue;
    const bool type = selected.empty() || selected.count(t.Type);
    const bool account = key.Account == 0 || key.Account == f.AccountID;
    const bool date = !cutoff || !f.Date.Before(*cutoff);
    const bool sized = within(size, f.Size);
    if (type && account && date && sized) shown.push_back(i);
    // Each count skips its own filter. With "pdf" selected, a png that passes the rest raises its
    // own count here without being shown.
    if (account && date && sized) ++out.ExtCounts[t.Type];
    if (type && date && sized) {
      ++out.AccountCount[f.AccountID];
      // Key 0 sums all accounts, matching the 0 that GalleryKey::Account uses for no filter.
      ++out.AccountCount[0];
    }
    if (type && account && sized) {
      // Date rows overlap: a file three days old adds to all five, one 60 days old to the first,
      // the 90 days and the year.
      for (size_t d = 0; d < cutoffs.size(); ++d) out.DateCounts[d] += !cutoffs[d] || !f.Date.Before(*cutoffs[d]);
    }
    if (type && account && date) {
      // A file adds to the unlimited first row and to the one range holding its size.
      for (size_t s = 0; s < GallerySizes.size(); ++s) out.SizeCounts[s] += within(GallerySizes[s], f.Size);
    }
  }

  // The default keeps the source's order, so newest first depends on how Files was loaded, and
  // oldest first is its reverse. The stable sorts leave ties in source order.
  switch (key.Sort) {
    case 1:
      std::reverse(shown.begin(), shown.end());
      break;
    case 2:
      std::stable_sort(shown.begin(), shown.end(), [&](size_t a, size_t b) { return files[a].Size > files[b].Size; });
      break;
    case 3:
      std::stable_sort(shown.begin(), shown.end(), [&](size_t a, size_t b) { return texts[a].Name < texts[b].Name; });
      break;
    default:
      break;
  }
  out.Shown.reserve(shown.size());
  // Sorting moved positions only; the rows themselves are copied once, here.
  for (size_t i : shown) out.Shown.push_back(files[i]);
  return out;
}

base::Result<GalleryResult> GalleryResults(const base::Context& ctx, const GalleryKey& key) {
  return GalleryResults(ctx, key, base::Time::Now());
}

base::Result<GalleryResult> Mail::GalleryResults(const base::Context& ctx, const GalleryKey& key) const {
  // The qualifier is needed because the member's name hides the free function. The time comes from
  // Mail's own now(), not straight from the system clock.
  return data::GalleryResults(ctx, key, now());
}

}  // namespace ostrel::data
