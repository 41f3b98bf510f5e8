// The explore section: word search, meaning search and the state of the
// local model and its index.
#include <utility>

#include <fmt/format.h>

#include "app/data/mail.h"
#include "store/store.h"

namespace ostrel::data {

namespace {

constexpr int kExploreHits = 40;

std::string dateText(base::Time t) {
  base::Time l = t.Local();
  return fmt::format("{:02}/{:02}/{:04}", l.Day(), l.Month(), l.Year());
}

}  // namespace

std::vector<model::ExploreHit> exploreHits(const std::vector<store::ExploreHit>& hits) {
  std::vector<model::ExploreHit> out;
  out.reserve(hits.size());
  for (const store::ExploreHit& h : hits) {
    const store::Message& m = h.Message;
    model::ExploreHit e;
    e.ThreadID = m.ThreadID;
    e.Subject = m.Subject.empty() ? std::string("(Sin asunto)") : m.Subject;
    e.Sender = m.From.Name.empty() ? m.From.Email : m.From.Name;
    e.Date = dateText(m.Date);
    e.Fragment = h.Fragment;
    out.push_back(std::move(e));
  }
  return out;
}

base::Result<std::vector<model::ExploreHit>> Mail::ExploreText(const base::Context& ctx, const ExploreKey& key) const {
  auto hits = Store->ExploreText(ctx, key.Question, kExploreHits, key.Filters);
  if (!hits) return base::Fail(std::move(hits.error()));
  return exploreHits(*hits);
}

}  // namespace ostrel::data
