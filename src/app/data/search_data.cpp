// Search excerpts under list rows, the search bar's sender suggestions and
// the contacts pane's rows.
#include <string>
#include <utility>

#include "app/data/dates.h"
#include "app/data/mail.h"
#include "store/store.h"

namespace ostrel::data {

// The IDs arrive packed in the key and are unpacked first; with none the store is not asked. A
// failed search returns its error and no partial map.
base::Result<std::map<int64_t, model::Match>> Mail::Fragments(const base::Context& ctx, const FragmentKey& key) const {
  std::map<int64_t, model::Match> out;
  std::vector<int64_t> ids = UnpackIDs(key.IDs);
  if (ids.empty()) return out;
  auto found = Store->SearchFragments(ctx, ids, key.Query);
  if (!found) return base::Fail(found.error());
  for (auto& [id, text] : *found) {
    model::Match m;
    // The spans copy their pieces out of text, so they must be made before text is moved into the
    // match.
    m.Spans = MatchSpans(text);
    m.Text = std::move(text);
    out.emplace(id, std::move(m));
  }
  return out;
}

// Asks the store for six senders at most. Each keeps its name as stored, even when empty, next to
// a display text that falls back to the address.
base::Result<std::vector<model::Sender>> Mail::Suggestions(const base::Context&, const std::string& text) const {
  auto found = Store->SuggestSenders(text, 6);
  if (!found) return base::Fail(found.error());
  std::vector<model::Sender> out;
  out.reserve(found->size());
  for (const store::Contact& c : *found) {
    out.push_back({c.Name, c.Name.empty() ? c.Email : c.Name, c.Email, std::to_string(c.Count)});
  }
  return out;
}

base::Result<std::vector<model::ContactRow>> Mail::Contacts(const base::Context&, const std::string& text) const {
  auto found = Store->Contacts(text, 2000);
  if (!found) return base::Fail(found.error());
  // One reading of the clock serves all the rows, so their times are comparable.
  base::Time now = this->now();
  std::vector<model::ContactRow> out;
  out.reserve(found->size());
  for (const store::Contact& c : *found) {
    // A contact without a last date gets an empty text instead of the zero time formatted as a
    // date.
    out.push_back({c.Name, c.Email, c.LastSeen.IsZero() ? "" : ShortTime(c.LastSeen, now), c.Count});
  }
  return out;
}

}  // namespace ostrel::data
