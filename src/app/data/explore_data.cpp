// The explore section: word search, meaning search and the state of the
// local model and its index.
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "app/data/mail.h"
#include "embed/runtime.h"
#include "engine/engine.h"
#include "store/store.h"

namespace ostrel::data {

namespace {

using namespace std::chrono_literals;

// Both searches pass this to the store, so words and meaning share one limit.
constexpr int kExploreHits = 40;
// Embedding one question is quick once the server runs; starting it is not.
constexpr auto kQuestionDeadline = 15s;

// Day first and zero-padded in local time: 5 March 2024 gives "05/03/2024".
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
    // Rows without a subject get a visible placeholder, and senders without a name show their
    // address.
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

base::Result<std::vector<model::ExploreHit>> Mail::ExploreMeaning(const base::Context& ctx,
                                                                  const ExploreKey& key) const {
  // The deadline covers just the embedding of the question. The store search below runs under the
  // caller's own context, so a slow start of the server doesn't eat into its time.
  auto [deadline, cancel] = base::WithTimeout(ctx, kQuestionDeadline);
  auto q = Engine->EmbeddingQuery(deadline, key.Question);
  // Called before the error check, so the timer is released on both paths.
  cancel();
  if (!q) return base::Fail(std::move(q.error()));
  // The space goes along with the vector because vectors from different embedding models can't be
  // compared.
  auto hits = Store->ExploreMeaning(ctx, q->Space, q->Vec, kExploreHits, key.Filters);
  if (!hits) return base::Fail(std::move(hits.error()));
  return exploreHits(*hits);
}

model::ExploreStatus exploreStatus(std::string_view setting, const engine::EmbeddingModelStatus& m,
                                   const engine::EmbeddingStatus& s, bool available) {
  model::ExploreStatus out;
  // Filled by position here and in Progress below, so the order must match the model's fields;
  // swapping two of the same type would still compile.
  out.Model = {m.Model, m.Installed, m.Downloading, m.Removing, m.Failed, m.Activated, m.Bytes};
  out.Progress = {s.Done, s.Total, s.Ready, s.More, s.Running, s.Failed, s.OnBattery, ""};
  // Both ends must be known; a 0 would otherwise print as a date around 1970. Without them
  // Coverage stays empty.
  if (s.From != 0 && s.To != 0) {
    out.Progress.Coverage = "Tramo indexado del " + dateText(base::Time::Unix(s.From)) + " al " +
                            dateText(base::Time::Unix(s.To));
  }
  // Any other setting, including the empty default, leaves both Enabled and Paused false.
  out.Enabled = setting == "on";
  out.Paused = setting == "paused";
  out.Available = available;
  return out;
}

std::function<base::Result<model::ExploreStatus>(const base::Context&, const Empty&)> Mail::ExploreStatus(
    std::shared_ptr<embed::Runtime> runtime) const {
  // The loader holds its own copy of this Mail and a share of the runtime, so it can be called
  // after both originals are gone from the caller.
  return [mail = *this, runtime = std::move(runtime)](const base::Context&,
                                                      const Empty&) -> base::Result<model::ExploreStatus> {
    // Read on each call, so a changed setting shows at the next load without building a new
    // loader.
    std::string setting = mail.Store->Setting("explore.embeddings", "");
    // A null runtime is allowed and reports the model as unavailable.
    return exploreStatus(setting, mail.Engine->EmbeddingModelStatus(), mail.Engine->EmbeddingStatus(),
                         runtime && runtime->Available());
  };
}

}  // namespace ostrel::data
