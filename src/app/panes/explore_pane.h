// The explore section: a question searched by words and by meaning at once,
// narrowed by account, sender and period, and the controls of the local
// model and its vector index; its state and its view. UI thread only; the engine's operations run
// on background tasks and report back through update.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/data/mail.h"
#include "app/model/explore.h"
#include "app/panes/views/explore.h"
#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "ui/core/reactive.h"
#include "ui/element.h"

namespace ostrel::embed {
class Runtime;
}

namespace ostrel::app {

class Links;
class Services;

using ExploreFetch =
    std::function<base::Result<std::vector<model::ExploreHit>>(const base::Context&, const data::ExploreKey&)>;

class ExplorePane {
 public:
  // links: a conversation opened from the hits.
  // runtime: the embedding runtime whose models the section offers (none:
  // the published table).
  // literal, meaning: the word and meaning searches (empty: the view data's).
  ExplorePane(Services& s, Links& links, std::shared_ptr<embed::Runtime> runtime, ExploreFetch literal,
              ExploreFetch meaning);

  ui::Signal<std::string> query;
  ui::Signal<std::string> sender;
  ui::Signal<std::string> selectedModel;
  ui::Signal<render::ExplorePeriod> period;
  ui::Signal<std::string> note;
  ui::Signal<int64_t> account;
  ui::Signal<bool> enabled;
  ui::Signal<bool> paused;
  ui::Signal<bool> changing;
  ui::Signal<bool> serverAvailable;
  ui::Signal<bool> awaitingStatus;
  ui::Signal<int> extendingFrom;
  ui::Signal<std::shared_ptr<const data::ExploreKey>> submitted;
  ui::Signal<model::ExploreStatus> status;
  ui::Signal<bool> confirmModelRemoval;

  // Shows the section, waiting for the index's state.
  void openExplore();
  void loadStatus();
  void requestStatus();
  void retryStatus();
  void search();
  // A new account or period searches again when a search is submitted.
  void setAccount(int64_t id);
  void setPeriod(render::ExplorePeriod p);
  store::ExploreFilters filters() const;
  render::ExploreMeaningState meaningState() const;
  void setIndex(bool on);
  void extendIndex(int from);
  void removeModel();
  void downloadModel(const std::string& model);
  void cancelDownload();
  void wakeIndex();
  ui::Element& build();

 private:
  Services& s_;
  Links& links_;
  std::shared_ptr<embed::Runtime> runtime_;
  ExploreFetch fetchLiteral_, fetchMeaning_;
  // The calendar time the period counts from.
  std::function<base::Time()> now_;
};

// The earliest date of a period counted back from the local midnight of
// now: none, the last 7 or 30 days (today included), or the last year.
base::Time periodStart(render::ExplorePeriod p, base::Time now);

// The embedding server program: the configured one, else the one among the
// resources (then in its Windows folder, unchecked); empty without resources.
std::string embeddingServer(const std::string& configured, const std::string& resources);

}  // namespace ostrel::app
