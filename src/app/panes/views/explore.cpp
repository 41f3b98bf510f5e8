/*
 * Builds the mail search page: the question, filters and index status stay on top while the
 * results scroll below. A search is started by Enter in a text field or by the button, and comes
 * back as an ExploreSearchPtr that rebuilds the results. These run up to two lookups: Literal for
 * word hits and, if the meaning state allows it, Meaning for further hits listed under them. Each
 * lookup has its own loading and error handling with automatic retries, so a failure of one does
 * not hide the rows of the other.
 */
#include "app/panes/views/explore.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/panes/views/explore_status.h"
#include "base/strings.h"
#include "ui/controls/buttons.h"
#include "ui/controls/icons.h"
#include "ui/controls/inputs.h"
#include "ui/controls/sections.h"
#include "ui/core/async.h"
#include "ui/list/staged.h"
#include "ui/window.h"

namespace ostrel::render {
namespace {

using ui::Color;
using ui::Role;
using ui::Style;
using Hits = std::vector<model::ExploreHit>;
using std::chrono::milliseconds;

// The lower and upper bounds that exploreRetry clamps its delay to.
constexpr milliseconds kFirstRetry{2000};
constexpr milliseconds kLongestRetry{30000};

const Style kMuted = Style().Color(Color(Role::SecondaryText));
const Style kSmallMuted = kMuted.FontSize(12);
// Hit rows and the blocks holding them share the results column's spacing.
const Style kBlock = Style().Column().FullWidth().Gap(4);
const Style kHitRow = Style()
                          .Column()
                          .FullWidth()
                          .Padding(10, 12)
                          .Gap(4)
                          .Radius(6)
                          .Hover(Style().Background(Color(Role::Accent, 10)))
                          .Focused(Style().Background(Color(Role::Accent, 10)));
const Style kOneLine = Style().MinWidth(0).Lines(1).Ellipsis();

// Calling an empty std::function throws, so an unset callback is skipped here.
void call(const std::function<void()>& f) {
  if (f) f();
}

void exploreSearching() { ui::Spinner().Label("Buscando").Key("searching"); }

void exploreEmpty() { ui::Text("Ninguna conversación coincide con la búsqueda.", kMuted).Key("empty"); }

void exploreError(const std::string& message, const std::string& button, std::function<void()> retry) {
  ui::Row(Style().Row().Gap(8).Center(), [&] {
    ui::Text(message, kSmallMuted.MinWidth(0).Lines(3).Ellipsis()).Key("message");
    ui::Button(button, std::move(retry)).Key("retry");
  }).Key("error");
}

// Shows content; when an asynchronous value in it fails, shows errorView
// with a retry-now action and retries by itself after a delay that doubles
// on each failure, from 2 s up to 30 s, for as long as the block lives.
void exploreRetry(std::function<void(std::function<void()>)> errorView, ui::Builder content) {
  // Starts at zero, which the clamp lifts to 2 s on the first failure; the next ones wait 4, 8, 16
  // and then 30 s, as 32 is cut. It lives outside the error view so that each failure finds the
  // previous delay.
  auto delay = std::make_shared<milliseconds>(0);
  ui::ErrorBoundary(std::move(content), [delay, errorView = std::move(errorView)](const base::Error&,
                                                                                 std::function<void()> retry) {
    *delay = std::clamp(*delay * 2, kFirstRetry, kLongestRetry);
    // Owned by the error view's scope: retrying now or tearing the block
    // down disposes it, which cancels this timer.
    ui::After(*delay, retry);
    // The view gets the same retry as the timer, so pressing the button does early what the timer
    // would do later.
    errorView(retry);
  });
}

// The meaning hits listed after the word hits: none that repeats a listed
// conversation, and none once limit conversations are listed in all.
std::vector<model::ExploreHit> mergeMeaning(const std::vector<model::ExploreHit>& words,
                                            const std::vector<model::ExploreHit>& meaning, int limit) {
  // Counts distinct conversations, so several word hits in one conversation use up a single place
  // of the limit.
  std::set<int64_t> listed;
  for (const model::ExploreHit& h : words) listed.insert(h.ThreadID);
  std::vector<model::ExploreHit> out;
  for (const model::ExploreHit& h : meaning) {
    // With words in conversations 5 and 6, meaning hits 6, 7, 8, 9 and a limit of 4, 6 is skipped,
    // 7 and 8 are added and the loop stops before 9. If the words alone reach the limit, nothing
    // is added.
    if (static_cast<int64_t>(listed.size()) >= limit) break;
    // insert reports false for a conversation already listed, whether by a word hit or by an
    // earlier meaning hit.
    if (listed.insert(h.ThreadID).second) out.push_back(h);
  }
  // Holds only the additions; buildResults draws the word hits itself, above these.
  return out;
}

// One hit row; it follows hit while its conversation keeps the row.
void result(const ExploreView& v, ui::Getter<model::ExploreHit> hit) {
  // The conversation is also the key hitRows uses, so it stays the same for the life of the row
  // and can be captured by value for the click.
  const int64_t id = ui::Untrack([&] { return hit().ThreadID; });
  ui::Clickable(kHitRow, [&] {
    ui::Row(Style().Row().FullWidth().Gap(8).Center(), [&] {
      ui::Text([hit] { return hit().Subject; }, kOneLine.Bold().Grow()).FullTip().Key("subject");
      ui::Text([hit] { return hit().Date; }, kMuted.FontSize(11).Shrink(0)).Key("date");
    });
    ui::Text([hit] { return hit().Sender; }, kOneLine.FullWidth().FontSize(12)).FullTip().Key("sender");
    // A hit without a fragment gets no empty line in its place.
    ui::Show([hit] { return !hit().Fragment.empty(); }, [hit] {
      ui::Text([hit] { return hit().Fragment; }, kSmallMuted.FullWidth().MinWidth(0).Lines(2).Ellipsis())
          .Key("fragment");
    });
  }, [v, id] {
    if (v.OpenThread) v.OpenThread(id);
  })
      .Label([hit] { return hit().Subject; })
      .Key(std::to_string(id));
  // A sibling of the row and not part of it, so it needs a key of its own.
  ui::Divider().Key(fmt::format("separator-{}", id));
}

// The rows in view come first, the rest once the window has painted.
void hitRows(const ExploreView& v, ui::Getter<Hits> hits) {
  ui::ForShownFirst<model::ExploreHit, int64_t>(
      std::move(hits), [](const model::ExploreHit& h) { return h.ThreadID; },
      [v](ui::Getter<model::ExploreHit> hit, ui::Getter<size_t>) { result(v, std::move(hit)); });
}

// words is null after a failed word search; answered tells whether the word
// search has answered.
void buildMeaning(const ExploreView& v, const ExploreSearchPtr& search, ui::Getter<Hits> words,
                  ui::Getter<bool> answered) {
  // After this the lambdas below can call words without testing it. In that case buildResults also
  // passes an answered that is always false, so a failed word search never leads to the "no
  // conversation matches" text.
  if (!words) words = [] { return Hits{}; };
  ui::Column(kBlock, [&] {
    ui::Getter<ExploreMeaningState> state =
        v.MeaningState ? v.MeaningState : ui::Getter<ExploreMeaningState>([] { return ExploreMeaningState{0}; });
    ui::Dynamic<ExploreMeaningState>(std::move(state), [v, search, words, answered](const ExploreMeaningState& s) {
      // State 0 runs no meaning search, so the word hits alone decide whether to show the empty
      // text; 1 shows a spinner and 2 runs the search. Any other value draws nothing.
      if (s == 0) {
        ui::Show([words, answered] { return answered() && words().empty(); }, exploreEmpty);
      } else if (s == 1) {
        exploreSearching();
      } else if (s == 2) {
        exploreRetry(
            [](std::function<void()> retry) {
              exploreError("La búsqueda por significado no está disponible.", "Reintentar búsqueda por significado",
                           std::move(retry));
            },
            [v, search, words, answered] {
              ui::LoadingBoundary(
                  [v, search, words, answered] {
                    // Created inside this section's own boundaries, so waiting shows the spinner
                    // here and a failure shows the meaning error, with the word hits left in
                    // place.
                    ui::Async<Hits> meaning = ui::MakeAsync<Hits>(
                        [search](const base::Context& ctx) { return search->Meaning(ctx); });
                    // Reads the word hits too, so it is worked out again if they arrive after the
                    // meaning hits, and conversations listed above then drop out here.
                    ui::Memo<Hits> merged(
                        [words, meaning, limit = v.HitLimit] { return mergeMeaning(words(), meaning.Read(), limit); });
                    // Waits for both searches: while the word search is unanswered, an empty
                    // meaning result alone must not claim that nothing matches.
                    ui::Show([words, answered, merged] { return answered() && words().empty() && merged.Get().empty(); },
                             exploreEmpty);
                    hitRows(v, [merged] { return merged.Get(); });
                  },
                  exploreSearching);
            });
      }
    });
  }).Key("meaning");
}

void buildResults(const ExploreView& v, const ExploreSearchPtr& search) {
  // There is no search before the first submission, and the results area stays blank.
  if (!search) return;
  exploreRetry(
      [v, search](std::function<void()> retry) {
        ui::Column(kBlock, [&] {
          exploreError("No se ha podido buscar por palabras.", "Reintentar búsqueda por palabras", std::move(retry));
          // The meaning section is built under the error as well, so its hits can still be listed
          // when the word search fails.
          buildMeaning(v, search, nullptr, [] { return false; });
        }).Key("words");
      },
      [v, search] {
        ui::LoadingBoundary(
            [v, search] {
              // The search is captured by value, so the request does not depend on the reference
              // passed to this function.
              ui::Async<Hits> words =
                  ui::MakeAsync<Hits>([search](const base::Context& ctx) { return search->Literal(ctx); });
              ui::Column(kBlock, [&] {
                // Only these rows wait on the word search; the meaning section
                // reads the hits without joining this block's loading or failure.
                hitRows(v, [words] { return words.Read(); });
                // Answered means neither loading nor failed, which keeps "still searching" apart
                // from "found nothing" in the section below.
                buildMeaning(v, search, [words] { return words.Value(); },
                             [words] { return !words.Loading() && !words.Error(); });
              }).Key("words");
            },
            exploreSearching);
      });
}

ui::Element& buildFilters(const ExploreView& v) {
  // A basis of 0 with equal growth gives the three filters the same width whatever their content.
  const Style third = Style().Grow().Basis(0).MinWidth(0);
  return ui::Row(Style().Row().FullWidth().Gap(8).Center(), [&] {
           Choice<int64_t>(v.Account ? v.Account : ui::Getter<int64_t>([] { return int64_t{0}; }),
                           AccountOptions(v.Accounts),
                           [v](const int64_t& id) {
                             if (v.SetAccount) v.SetAccount(id);
                           })
               .Style(third)
               .Label("Cuenta")
               .Key("account");
           ui::InputOptions o;
           o.placeholder = "Remitente";
           o.label = "Remitente";
           // Enter here starts a search, whereas choosing an account or a period only calls its
           // setter.
           o.onSubmit = [v](const std::string&) { call(v.Search); };
           ui::TextInput(v.Sender, std::move(o), third).Key("sender");
           Choice<ExplorePeriod>(
               v.Period ? v.Period : ui::Getter<ExplorePeriod>([] { return ExplorePeriod{0}; }), ExplorePeriods,
               [v](const ExplorePeriod& p) {
                 if (v.SetPeriod) v.SetPeriod(p);
               })
               .Style(third)
               .Label("Fecha")
               .Key("period");
         })
      .Key("explore-filters");
}

}  // namespace

ui::Element& Explore(const ExploreView& v) {
  // The view is captured by value, as the nested builders and callbacks can run after the caller's
  // reference is gone.
  return ui::Column(Style().Column().FullSize().Background(Color(Role::Background)).Color(Color(Role::Text)), [v] {
           ui::Column(Style().Column().FullWidth().Padding(20, 24, 16, 24).Gap(12).Shrink(0), [v] {
             ui::Text("Explorar correo", Style().FontSize(22).Bold()).Key("title");
             ui::Row(Style().Row().FullWidth().Gap(8).Center(), [v] {
               ui::InputOptions o;
               o.placeholder = "¿Dónde acordamos retrasar la entrega?";
               o.label = "Describe el correo que buscas";
               o.onSubmit = [v](const std::string&) { call(v.Search); };
               ui::TextInput(v.Query, std::move(o), Style().Grow().MinWidth(0)).Key("question");
               ui::PrimaryButton("Buscar", [v] { call(v.Search); })
                   .Disabled([q = v.Query] { return base::TrimSpace(q.Get()).empty(); })
                   .Key("submit");
             }).Key("explore-search");
             buildFilters(v);
             buildIndexStatus(v);
           }).Key("explore-controls");
           ui::Divider();
           ui::Scroll(Style().Grow().MinHeight(0).FullWidth(), [v] {
             ui::Column(Style().Column().FullWidth().Padding(12, 24, 20, 24).Gap(4), [v] {
               // The note takes up no room in the column while its text is empty.
               ui::Show([n = v.Note] { return !n.Get().empty(); }, [n = v.Note] {
                 ui::Text(n.Reader(), kSmallMuted.Lines(3).Ellipsis()).Key("note");
               });
               // Keyed on the submitted search: a different one replaces the whole block, its
               // requests and its retry delays included. An unset getter behaves like no search at
               // all.
               ui::Dynamic<ExploreSearchPtr>(
                   v.Submitted ? v.Submitted : ui::Getter<ExploreSearchPtr>([] { return ExploreSearchPtr(); }),
                   [v](const ExploreSearchPtr& s) { buildResults(v, s); });
             });
           }).Key("explore-results");
         })
      .Key("explore");
}

}  // namespace ostrel::render
