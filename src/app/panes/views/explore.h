// The explore section: a question in words, account, sender and period
// filters, the search model and index panel (explore_status.h), and one list
// of conversations merging a word search and a meaning search run side by
// side. A stateless builder over ExploreView, which the application fills;
// every action goes back through one of its callbacks. The view keeps only
// the automatic-retry delays of its two result blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/common/views/widgets.h"
#include "app/model/days.h"
#include "app/model/explore.h"
#include "base/context.h"
#include "base/error.h"
#include "ui/core/reactive.h"
#include "ui/element.h"

namespace ostrel::render {

// Whether the meaning half of a search runs: 0 no (no model or no usable
// index), 1 not known yet (the index status is awaited), 2 yes.
using ExploreMeaningState = uint8_t;

// One submitted search. Both functions run off the UI thread and stop when
// their context ends. A new record is a new search.
struct ExploreSearch {
  std::function<base::Result<std::vector<model::ExploreHit>>(const base::Context&)> Literal;  // by words
  std::function<base::Result<std::vector<model::ExploreHit>>(const base::Context&)> Meaning;
};

using ExploreSearchPtr = std::shared_ptr<const ExploreSearch>;

struct ExploreView {
  ui::Signal<std::string> Query;
  ui::Signal<std::string> Sender;
  ui::Signal<std::string> SelectedModel;  // the quantisation the model panel offers to download
  ui::Getter<ExplorePeriod> Period;
  ui::Getter<int64_t> Account;  // 0: all accounts
  std::vector<std::string> Quantizations;
  ui::Getter<std::vector<model::AccountChoice>> Accounts;
  ui::Getter<ExploreSearchPtr> Submitted;  // null: nothing searched
  ui::Getter<ExploreMeaningState> MeaningState;
  int HitLimit = 40;  // the most conversations one search lists
  ui::Signal<std::string> Note;  // shown above the results; empty for none
  ui::Getter<bool> Enabled;  // the vector index is on
  ui::Getter<bool> Paused;
  ui::Getter<bool> Changing;  // the index is being switched on or off
  ui::Getter<bool> ServerAvailable;  // the local embedding engine is in this build
  ui::Getter<int64_t> ModelSize;  // bytes of the model file to download
  ui::Getter<model::ExploreStatus> Status;
  ui::Getter<int> ExtendingFrom;  // the indexed total an extension was asked at; 0: none pending
  ui::Signal<bool> ConfirmRemoval;
  std::function<void()> Search;
  std::function<void()> Download;
  std::function<void()> CancelDownload;
  std::function<void()> Retry;
  std::function<void()> Remove;
  std::function<void(int64_t)> SetAccount;
  std::function<void(ExplorePeriod)> SetPeriod;
  std::function<void(bool)> SetIndex;  // true: on (or resumed); false: paused
  std::function<void(int)> Extend;  // with the current indexed total
  std::function<void(int64_t)> OpenThread;
};

// The whole section (key "explore"): the title, the question and "Buscar",
// the filters, the model and index panel, then the note and the results of
// the search Submitted gives, rebuilt from scratch for each new one.
//
// The results: the word hits once the word search answers, then the meaning
// hits that are not among them, up to HitLimit conversations in all (word
// hits are never cut). Each search fails into its own block, which retries
// by itself after 2, 4, 8, 16 and then every 30 s, or at once from its
// button. Tearing a block down (a new search, a new meaning state) cancels
// its searches and its retry. A change of filter runs no search.
ui::Element& Explore(const ExploreView& v);

}  // namespace ostrel::render
