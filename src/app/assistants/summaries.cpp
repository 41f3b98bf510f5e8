// The conversation summary card: written by the assistant on request, stored
// under the conversation's latest message, shown again when it is reopened.
#include "app/assistants/summaries.h"

#include <memory>
#include <utility>
#include <vector>

#include "ai/prompts.h"
#include "app/assistants/assistant.h"
#include "app/assistants/views/assistant_views.h"
#include "app/common/icons.h"
#include "app/common/services.h"
#include "app/composer/composer_ai.h"
#include "app/reader/reader.h"
#include "base/format.h"
#include "store/store.h"

namespace ostrel::app {

// Keeps one summary card in step with the conversation open in the reader and has the assistant
// write its text. The watch started here calls followOpen, which resets the state for a new key
// and asks for a stored summary. summarize reads the messages on a background task, returns
// through update to start the assistant, shows its partial texts and ends in done, which stores
// the result. Because a run's callbacks arrive late, they compare key and run_ with the values
// they started with and leave a card that has moved on alone.
SummaryCard::SummaryCard(Services& s, AssistantRunner& runner, Reader& reader)
    : s_(s), runner_(runner), reader_(reader) {
  follow_ = ui::Scope::Root();
  follow_.Run([this] {
    ui::Watch<std::string>([this] { return openKey(); }, [this](const std::string&) { followOpen(); });
  });
}

void SummaryCard::reset(const std::string& k) {
  if (cancel) {
    // Cancelling comes before the fields below are set, since it may run stopped, which changes
    // running and shown; the values for the new key must be written last.
    base::CancelFunc c = std::move(cancel);
    cancel = nullptr;
    c();
  }
  key = k;
  sum.Set(store::Summary{});
  shown.Set(false);
  running.Set(false);
  err.Set("");
}

std::string summaryKey(const store::Message& latest) {
  if (!latest.MessageID.empty()) return latest.MessageID;
  // A message with ID 42 and no Message-ID gives "id:42". As the key names the latest message, a
  // new message changes it and the old summary is no longer found for the conversation.
  return base::Sprintf("id:%d", latest.ID);
}

void SummaryCard::Summarize() {
  s_.update([this] { summarize(true); });
}

std::string SummaryCard::openKey() const {
  if (!s_.prefs.Get().ai || reader_.thread.Get() == 0) return "";
  const std::vector<store::Message>& msgs = reader_.messages.Get();
  if (msgs.empty()) return "";
  return summaryKey(msgs.back());
}

void SummaryCard::followOpen() {
  std::string k = ui::Untrack([this] { return openKey(); });
  // summarize sets key itself, so a watch that fires afterwards for the same conversation must not
  // reset the run just started.
  if (k == key) return;
  reset(k);
  if (!k.empty()) request(k);
}

void SummaryCard::request(const std::string& k) {
  app::request<std::string, store::Summary>(*s_.mailQueries.summaryQuery, k, [this, k](const query::Result<store::Summary>& r) {
    if (r.Err) {
      retryFailed<std::string, store::Summary>(s_, *s_.mailQueries.summaryQuery, k, [this, k] {
        // The retry comes later, so it goes ahead only if the same conversation is open by then.
        if (ui::Untrack([this] { return openKey(); }) == k) request(k);
      });
      return;
    }
    // A stored summary never replaces one being written or already shown.
    if (r.Data->Text.empty() || key != k || running.Peek() || !sum.Peek().Text.empty()) return;
    sum.Set(*r.Data);
    shown.Set(true);
  });
}

void SummaryCard::summarize(bool) {
  // Messages, owned addresses and configuration are copied before the task starts, so a change in
  // the reader or the settings meanwhile does not mix into this run.
  std::vector<store::Message> msgs = reader_.messages.Peek();
  if (!s_.prefs.Peek().ai || reader_.thread.Peek() == 0 || msgs.empty() || running.Peek()) return;
  const std::string k = summaryKey(msgs.back());
  auto owned = ui::Untrack([this] { return s_.ownedEmails(); });
  const ai::Config cfg = s_.settingsValues.Peek().AIConfig(s_.opts.DataDir);
  const uint64_t gen = ++run_;
  key = k;
  shown.Set(true);
  running.Set(true);
  err.Set("");
  const std::string agent = agentLabel(cfg.Kind, cfg.Model);
  // Names the assistant at once and empties the text. A run cancelled before any text arrives then
  // finds it empty and hides the card.
  sum.Set(store::Summary{agent, "", {}});

  // Stopped before the assistant started: over at once, so that another
  // summary can be asked for while the messages are still being read.
  auto stopped = [this, k, gen] {
    // A cancelled preparation comes here twice, from cancel and again from ask once the task
    // reports back; the running check makes the second call do nothing.
    if (key != k || run_ != gen || !running.Peek()) return;
    running.Set(false);
    cancel = nullptr;
    shown.Set(!sum.Peek().Text.empty());
  };
  auto [ctx, cancelPrep] = base::WithCancel(base::Context::Background());
  cancel = [cancelPrep = cancelPrep, stopped] {
    cancelPrep();
    stopped();
  };
  std::shared_ptr<data::Mail> mail = s_.mailQueries.mailData;
  auto ask = [this, k, gen, cfg, agent, ctx = ctx, cancelPrep = cancelPrep, stopped](std::vector<ai::Mail> mails) {
    if (key != k || run_ != gen) return;
    if (ctx.Ended()) {
      stopped();
      return;
    }
    auto [system, prompt] = ai::Summarize(mails, s_.core()->timings.Wall->Now(), ai::Budget(cfg.Kind));
    base::CancelFunc c2 = runner_.ask(
        system, prompt, [this](std::function<void()> fn) { s_.update(std::move(fn)); },
        [this, k, gen](const std::string& t) {
          if (key != k || run_ != gen || !running.Peek()) return;
          store::Summary next = sum.Peek();
          // Each partial is the whole text so far, so it replaces the previous one.
          next.Text = t;
          sum.Set(std::move(next));
        },
        [this, k, gen, agent](const base::Result<std::string>& r) { done(k, gen, agent, r); });
    // From here on stopped is left out: the runner reports the cancellation to done, which clears
    // the state.
    cancel = [cancelPrep, c2] {
      cancelPrep();
      c2();
    };
  };
  Services* s = &s_;
  bool started = s_.go([mail, msgs = std::move(msgs), owned = std::move(owned), ctx = ctx, ask, s] {
    std::vector<ai::Mail> mails;
    // An ended ctx skips the reading, but ask is still posted and finishes the run's cleanup.
    if (!ctx.Ended()) mails = mail->ThreadMails(msgs, owned);
    s->update([ask, mails = std::move(mails)]() mutable { ask(std::move(mails)); });
  });
  if (!started) cancel();
}

void SummaryCard::done(const std::string& k, uint64_t gen, const std::string& agent,
                       const base::Result<std::string>& r) {
  if (key != k || run_ != gen) return;
  running.Set(false);
  cancel = nullptr;
  // A cancellation is not shown as an error: text that has already arrived stays on the card, but
  // it is not stored.
  if (!r && base::Is(r.error(), base::ErrCanceled)) {
    shown.Set(!sum.Peek().Text.empty());
    return;
  }
  if (!r) {
    err.Set(r.error().Text());
    store::Summary next = sum.Peek();
    next.Text.clear();
    sum.Set(std::move(next));
    return;
  }
  store::Summary written{agent, *r, s_.core()->timings.Wall->Now()};
  sum.Set(written);
  std::shared_ptr<store::Store> st = s_.Store();
  Services* s = &s_;
  s_.run("Guardar el resumen", [st, k, written, s]() -> base::Status {
    if (auto saved = st->SaveSummary(k, written); !saved) return saved;
    // Runs only after a successful save, so the next read of this key gets the new summary instead
    // of an earlier cached answer.
    s->update([s, k] { s->mailQueries.summaryQuery->Invalidate(k); });
    return {};
  });
}

void SummaryCard::card() {
  ui::Show([this] { return s_.prefs.Get().ai && shown.Get(); }, [this] {
    render::SummaryView v;
    v.Text = [sum = sum] { return sum.Get().Text; };
    v.Agent = [sum = sum] { return sum.Get().Agent; };
    v.Error = err.Reader();
    v.Running = running.Reader();
    v.Sparkles = icon("sparkles");
    v.Close = icon("x");
    v.Refresh = icon("refresh-cw");
    v.Copy = icon("copy");
    v.Stop = [this] {
      if (cancel) cancel();
    };
    v.Again = [this] { summarize(true); };
    // Only hides the card; a run under way goes on and its summary is still stored.
    v.Dismiss = [this] { shown.Set(false); };
    render::Summary(v);
  });
}

}  // namespace ostrel::app
