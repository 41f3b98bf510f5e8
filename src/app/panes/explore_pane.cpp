/*
 * Keeps the submitted search and the last known state of the local index, and hands both to the
 * view as signals. A search freezes the text and filters into a key, and build turns each
 * submitted key into a pair of fetches, by words and by meaning, for the view to run. The index
 * state travels apart: requestStatus spreads an answer from the query cache over several signals,
 * and meaningState reduces them to one number. Work on the index or its model goes to background
 * tasks, which touch signals only inside update.
 */
#include "app/panes/explore_pane.h"

#include <filesystem>
#include <utility>

#include "app/common/services.h"
#include "app/panes/days_pane.h"
#include "app/shell/links.h"
#include "base/strings.h"
#include "embed/models.h"
#include "embed/runtime.h"
#include "store/store.h"
#include "ui/window.h"

namespace ostrel::app {

// The day counts include today, hence 6 and 29: on 30 June, case 1 gives 24 June, case 2 gives 1
// June and case 3 gives 30 June of the year before. LocalDay runs again on the shifted time, so
// the result is a local midnight even if the clocks changed in between. Other values give the zero
// time, meaning no lower limit.
base::Time periodStart(render::ExplorePeriod p, base::Time now) {
  base::Time midnight = data::LocalDay(now);
  switch (p) {
    case 1: return data::LocalDay(midnight.AddDate(0, 0, -6));
    case 2: return data::LocalDay(midnight.AddDate(0, 0, -29));
    case 3: return data::LocalDay(midnight.AddDate(-1, 0, 0));
    default: return base::Time{};
  }
}

std::string embeddingServer(const std::string& configured, const std::string& resources) {
  if (!configured.empty()) return configured;
  if (resources.empty()) return "";
  namespace fs = std::filesystem;
#ifdef _WIN32
  const fs::path name = fs::path("embeddings") / "llama-server.exe";
#else
  const fs::path name = fs::path("embeddings") / "llama-server";
#endif
  fs::path found = fs::path(resources) / name;
  // With an error_code, exists does not throw on an unreadable path; that counts as not found and
  // the windows-amd64 path is returned.
  std::error_code ec;
  if (fs::exists(found, ec)) return found.string();
  return (fs::path(resources) / "windows-amd64" / name).string();
}

ExplorePane::ExplorePane(Services& s, Links& links, std::shared_ptr<embed::Runtime> runtime,
                         ExploreFetch literal, ExploreFetch meaning)
    : s_(s),
      links_(links),
      runtime_(std::move(runtime)),
      fetchLiteral_(std::move(literal)),
      fetchMeaning_(std::move(meaning)),
      now_(ui::SystemNow()) {
  std::shared_ptr<data::Mail> mail = s_.mailQueries.mailData;
  // Each search can be replaced on its own. The fallback lambda shares ownership of the mail data,
  // so it does not reach it through the pane.
  if (!fetchLiteral_) {
    fetchLiteral_ = [mail](const base::Context& c, const data::ExploreKey& k) { return mail->ExploreText(c, k); };
  }
  if (!fetchMeaning_) {
    fetchMeaning_ = [mail](const base::Context& c, const data::ExploreKey& k) { return mail->ExploreMeaning(c, k); };
  }
  query = ui::Signal<std::string>("");
  sender = ui::Signal<std::string>("");
  selectedModel = ui::Signal<std::string>("");
  period = ui::Signal<render::ExplorePeriod>(0);
  note = ui::Signal<std::string>("");
  account = ui::Signal<int64_t>(0);
  enabled = ui::Signal<bool>(false);
  paused = ui::Signal<bool>(false);
  changing = ui::Signal<bool>(false);
  serverAvailable = ui::Signal<bool>(false);
  awaitingStatus = ui::Signal<bool>(false);
  extendingFrom = ui::Signal<int>(0);
  // Every submission is a new search, even of an equal key.
  submitted = ui::Signal<std::shared_ptr<const data::ExploreKey>>(
      nullptr, [](const auto& a, const auto& b) { return a.get() == b.get(); });
  status = ui::Signal<model::ExploreStatus>(model::ExploreStatus{});
  confirmModelRemoval = ui::Signal<bool>(false);
}

// awaitingStatus goes up before the load, so meaningState answers 1 at once. Only a successful
// answer lowers it; after a failure the section keeps waiting.
void ExplorePane::openExplore() {
  s_.section.Set(Section::Explore);
  awaitingStatus.Set(true);
  loadStatus();
}

void ExplorePane::loadStatus() {
  s_.mailQueries.exploreStatus->Invalidate(data::Empty{});
  requestStatus();
}

void ExplorePane::requestStatus() {
  request<data::Empty, model::ExploreStatus>(
      *s_.mailQueries.exploreStatus, data::Empty{}, [this](const query::Result<model::ExploreStatus>& r) {
        if (r.Err) {
          s_.Log().Printf("explore status: %s", r.Err->Text());
          retryStatus();
          return;
        }
        const model::ExploreStatus& s = *r.Data;
        // One batch, so that meaningState does not see a new status beside an old enabled or
        // paused.
        ui::Batch([&] {
          awaitingStatus.Set(false);
          status.Set(s);
          serverAvailable.Set(s.Available);
          enabled.Set(s.Enabled);
          paused.Set(s.Paused);
          // Filled only while empty: a later status must not undo the model the user picked.
          if (selectedModel.Peek().empty()) selectedModel.Set(s.Model.Model);
          // extendingFrom is the total the index had when its extension was asked for. With 500
          // held, an answer with total 500 keeps the wait, while a total of 800, or failed
          // progress, ends it.
          if (s.Progress.Total != extendingFrom.Peek() || s.Progress.Failed) extendingFrom.Set(0);
        });
      });
}

// The section is checked when the callback runs, not when it is set up, so leaving the section
// meanwhile stops the reloads. build calls this again when the section is next shown.
void ExplorePane::retryStatus() {
  retryFailed<data::Empty, model::ExploreStatus>(s_, *s_.mailQueries.exploreStatus, data::Empty{}, [this] {
    if (s_.section.Peek() == Section::Explore) loadStatus();
  });
}

// A question of blanks alone submits null, which removes the current search. Otherwise the key
// takes a copy of the filters, so editing the sender afterwards does not alter a search already
// submitted.
void ExplorePane::search() {
  note.Set("");
  std::string q(base::TrimSpace(query.Peek()));
  if (q.empty()) {
    submitted.Set(nullptr);
    return;
  }
  auto k = std::make_shared<data::ExploreKey>();
  k->Question = std::move(q);
  k->Filters = filters();
  submitted.Set(std::move(k));
}

// The repeated search uses the text now in the query, not the submitted question; if that text has
// been emptied, the search is removed instead.
void ExplorePane::setAccount(int64_t id) {
  account.Set(id);
  if (submitted.Peek()) search();
}

void ExplorePane::setPeriod(render::ExplorePeriod p) {
  period.Set(p);
  if (submitted.Peek()) search();
}

// Reads with Peek, so a tracked caller does not come to depend on these signals. The period is
// resolved against the clock on each call.
store::ExploreFilters ExplorePane::filters() const {
  store::ExploreFilters f;
  f.AccountID = account.Peek();
  f.Sender = sender.Peek();
  f.After = periodStart(period.Peek(), now_());
  return f;
}

// Tracked, and the order of the tests matters: waiting (1) hides whatever an older status says,
// and a missing server or model gives 0 even with the index enabled. A paused index still gives 2
// once something is done: Done 120 gives 2, Done 0 gives 0.
render::ExploreMeaningState ExplorePane::meaningState() const {
  if (awaitingStatus.Get()) return 1;
  const model::ExploreStatus& s = status.Get();
  if (!s.Available || !s.Model.Installed || s.Model.Removing) return 0;
  if (enabled.Get()) return 2;
  if (paused.Get() && s.Progress.Done > 0) return 2;
  return 0;
}

void ExplorePane::setIndex(bool on) {
  changing.Set(true);
  std::shared_ptr<store::Store> st = s_.Store();
  std::shared_ptr<engine::Engine> eng = s_.Engine();
  s_.go([this, st, eng, on] {
    // The setting is written before the engine is woken, and a failed write wakes nothing. enabled
    // and paused follow only after success, so on failure the view keeps the old state and shows
    // the note.
    base::Status r = st->SetSetting("explore.embeddings", on ? "on" : "paused");
    if (!r)
      s_.Log().Printf("set embeddings: %s", r.error().Text());
    else
      eng->WakeEmbeddings();
    bool ok = static_cast<bool>(r);
    s_.update([this, ok, on] {
      ui::Batch([&] {
        changing.Set(false);
        if (!ok) {
          note.Set("No se ha podido cambiar el estado del índice local.");
          return;
        }
        enabled.Set(on);
        paused.Set(!on);
      });
    });
  });
}

// Success changes no signal here: extendingFrom stays up until requestStatus sees another total or
// failed progress. Only an error from the call itself clears it at once.
void ExplorePane::extendIndex(int from) {
  extendingFrom.Set(from);
  std::shared_ptr<engine::Engine> eng = s_.Engine();
  s_.go([this, eng] {
    base::Status r = eng->ExtendEmbeddings();
    if (r) return;
    s_.Log().Printf("extend embeddings: %s", r.error().Text());
    s_.update([this] {
      ui::Batch([&] {
        extendingFrom.Set(0);
        note.Set("No se ha podido ampliar el índice local.");
      });
    });
  });
}

// The signals change before the engine starts, so meaningState stops answering 2 straight away.
// The status is copied, marked and set whole, because readers learn of a change through Set.
void ExplorePane::removeModel() {
  ui::Batch([&] {
    enabled.Set(false);
    paused.Set(true);
    model::ExploreStatus s = status.Peek();
    s.Model.Removing = true;
    status.Set(s);
  });
  std::shared_ptr<engine::Engine> eng = s_.Engine();
  s_.go([eng] { eng->RemoveEmbeddingModel(); });
}

void ExplorePane::downloadModel(const std::string& model) {
  std::shared_ptr<engine::Engine> e = s_.eng;
  s_.go([e, model] { e->DownloadEmbeddingModel(model); });
}

void ExplorePane::cancelDownload() {
  std::shared_ptr<engine::Engine> e = s_.eng;
  s_.go([e] { e->CancelEmbeddingDownload(); });
}

void ExplorePane::wakeIndex() {
  std::shared_ptr<engine::Engine> e = s_.eng;
  s_.go([e] { e->WakeEmbeddings(); });
}

ui::Element& ExplorePane::build() {
  retryStatus();
  ExploreFetch literal = fetchLiteral_;
  ExploreFetch meaning = fetchMeaning_;
  base::Logger* log = &s_.Log();
  // Compared by pointer, like submitted, so asking the same question twice makes two searches.
  // Each one holds its own key and stays valid after a newer key replaces it in submitted.
  ui::Memo<render::ExploreSearchPtr> searches(
      [this, literal, meaning, log]() -> render::ExploreSearchPtr {
        std::shared_ptr<const data::ExploreKey> k = submitted.Get();
        if (!k) return nullptr;
        auto s = std::make_shared<render::ExploreSearch>();
        // An error after the context has ended comes from a search nobody awaits any more, so it
        // is returned but not logged.
        s->Literal = [literal, k, log](const base::Context& c) {
          auto r = literal(c, *k);
          if (!r && !c.Ended()) log->Printf("explore text: %s", r.error().Text());
          return r;
        };
        s->Meaning = [meaning, k, log](const base::Context& c) {
          auto r = meaning(c, *k);
          if (!r && !c.Ended()) log->Printf("explore meaning: %s", r.error().Text());
          return r;
        };
        return s;
      },
      [](const auto& a, const auto& b) { return a.get() == b.get(); });

  render::ExploreView v;
  v.Query = query;
  v.Sender = sender;
  v.SelectedModel = selectedModel;
  v.Note = note;
  v.ConfirmRemoval = confirmModelRemoval;
  v.Period = period.Reader();
  v.Account = account.Reader();
  v.Enabled = enabled.Reader();
  v.Paused = paused.Reader();
  v.Changing = changing.Reader();
  v.ServerAvailable = serverAvailable.Reader();
  v.Status = status.Reader();
  v.ExtendingFrom = extendingFrom.Reader();
  v.Quantizations = {"Q8", "Q4"};
  v.Accounts = [this] { return accountChoices(s_.accounts.Get()); };
  v.Submitted = searches.Reader();
  v.MeaningState = [this] { return meaningState(); };
  v.HitLimit = 40;
  std::shared_ptr<embed::Runtime> runtime = runtime_;
  // During a download the size is that of the model being fetched, even if the user has since
  // selected another.
  v.ModelSize = [this, runtime] {
    const model::ExploreStatus& s = status.Get();
    std::string m = s.Model.Downloading ? s.Model.Model : selectedModel.Get();
    return runtime ? runtime->Spec(m).Size : embed::Spec(m).Size;
  };
  v.Search = [this] { search(); };
  v.Download = [this] { downloadModel(selectedModel.Peek()); };
  v.CancelDownload = [this] { cancelDownload(); };
  v.Retry = [this] { wakeIndex(); };
  v.Remove = [this] { removeModel(); };
  v.SetAccount = [this](int64_t id) { setAccount(id); };
  v.SetPeriod = [this](render::ExplorePeriod p) { setPeriod(p); };
  v.SetIndex = [this](bool on) { setIndex(on); };
  v.Extend = [this](int total) { extendIndex(total); };
  v.OpenThread = [this](int64_t id) {
    links_.showThread(id);
  };
  return render::Explore(v);
}

}  // namespace ostrel::app
