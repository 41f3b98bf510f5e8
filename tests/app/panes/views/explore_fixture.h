// Props of the explore section over signals, with recorded callbacks, and
// searches that answer at once with given hits or a failure.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/panes/views/explore.h"
#include "ui/testing/harness.h"

namespace ostrel::render::testing {

using Hits = std::vector<model::ExploreHit>;

// An empty fragment can be passed to get a row without its text line. The id ends up as ThreadID,
// which the tests read back as the key of the row.
inline model::ExploreHit Hit(int64_t id, std::string fragment = "Nos vemos el lunes para cerrar el plan.") {
  return {id, fmt::format("Entrega del proyecto {}", id), "Ana Pérez", "05/01/2026", std::move(fragment)};
}

// Both ends are included: (41, 50) gives ten hits, and from above to gives none.
inline Hits HitRange(int64_t from, int64_t to) {
  Hits out;
  for (int64_t id = from; id <= to; ++id) out.push_back(Hit(id));
  return out;
}

// One half of a search: its hits, or a failure while failing holds; counts its calls.
struct Half {
  Hits hits;
  std::atomic<bool> failing{false};
  std::atomic<int> calls{0};
  // The function keeps a pointer to this Half, which has to outlive every search made from it.
  // Hits are read at call time, so a test can change them between a failure and its retry.
  std::function<base::Result<Hits>(const base::Context&)> Fn() {
    return [this](const base::Context&) -> base::Result<Hits> {
      // Counted before the failure check, so failed attempts count too.
      ++calls;
      if (failing) return base::Fail(base::Error("el índice no responde"));
      return hits;
    };
  }
};

struct ExploreFixture {
  ui::Calls calls;
  ui::Signal<ExploreSearchPtr> submitted{nullptr};
  // In state 2 the meaning half runs as soon as a search is submitted.
  ui::Signal<ExploreMeaningState> meaning{ExploreMeaningState{2}};
  ui::Signal<std::vector<model::AccountChoice>> accounts{std::vector<model::AccountChoice>{}};
  ui::Signal<model::ExploreStatus> status;
  ui::Signal<bool> enabled{false}, paused{false}, changing{false}, server{true};
  ui::Signal<int64_t> size{604500000};
  ui::Signal<int> extending{0};
  Half words, means;
  // Declared after the signals and halves, so it is destroyed before them.
  ExploreView v;

  ExploreFixture() {
    v.SelectedModel.Set("Q8");
    v.Period = [] { return ExplorePeriod{0}; };
    v.Account = [] { return int64_t{0}; };
    v.Quantizations = {"Q8", "Q4"};
    v.Accounts = accounts.Reader();
    v.Submitted = submitted.Reader();
    v.MeaningState = meaning.Reader();
    // Word and meaning hits together fill at most this many rows.
    v.HitLimit = 40;
    v.Enabled = enabled.Reader();
    v.Paused = paused.Reader();
    v.Changing = changing.Reader();
    v.ServerAvailable = server.Reader();
    v.ModelSize = size.Reader();
    v.Status = status.Reader();
    v.ExtendingFrom = extending.Reader();
    v.Search = calls.Fn("search");
    v.Download = calls.Fn("download");
    v.CancelDownload = calls.Fn("cancel-download");
    v.Retry = calls.Fn("retry");
    v.Remove = calls.Fn("remove");
    v.SetAccount = calls.Arg<int64_t>("account");
    v.SetPeriod = calls.Arg<int>("period");
    v.SetIndex = calls.Arg<bool>("index");
    v.Extend = calls.Arg<int>("extend");
    v.OpenThread = calls.Arg<int64_t>("open");
  }

  // Submits a new search over words and means.
  void Submit() {
    // Each call makes a new object, so submitting twice hands over two different pointers although
    // the halves are the same.
    auto s = std::make_shared<ExploreSearch>();
    s->Literal = words.Fn();
    s->Meaning = means.Fn();
    submitted.Set(s);
  }
};

}  // namespace ostrel::render::testing
