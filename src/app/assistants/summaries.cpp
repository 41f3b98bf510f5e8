// The conversation summary card: written by the assistant on request, stored
// under the conversation's latest message, shown again when it is reopened.
#include "app/assistants/summaries.h"

#include <utility>

#include "ai/prompts.h"
#include "app/assistants/views/assistant_views.h"
#include "app/common/icons.h"
#include "app/composer/composer_ai.h"
#include "app/shell/app.h"
#include "base/format.h"
#include "store/store.h"

namespace ostrel::app {

void summaryState::reset(const std::string& k) {
  if (cancel) {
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
  return base::Sprintf("id:%d", latest.ID);
}

void App::Summarize() {
  update([this] { summarize(true); });
}

std::string App::openSummaryKey() const {
  if (!prefs.Get().ai || reader.thread.Get() == 0) return "";
  const std::vector<store::Message>& msgs = reader.messages.Get();
  if (msgs.empty()) return "";
  return summaryKey(msgs.back());
}

void App::followSummary() {
  std::string k = ui::Untrack([this] { return openSummaryKey(); });
  summaryState& s = ai.summary;
  if (k == s.key) return;
  s.reset(k);
  if (!k.empty()) requestSummary(k);
}

void App::requestSummary(const std::string& k) {
  request<std::string, store::Summary>(*mailQueries.summaryQuery, k, [this, k](const query::Result<store::Summary>& r) {
    summaryState& s = ai.summary;
    if (r.Err) {
      retryFailed<std::string, store::Summary>(*this, *mailQueries.summaryQuery, k, [this, k] {
        if (ui::Untrack([this] { return openSummaryKey(); }) == k) requestSummary(k);
      });
      return;
    }
    // A stored summary never replaces one being written or already shown.
    if (r.Data->Text.empty() || s.key != k || s.running.Peek() || !s.sum.Peek().Text.empty()) return;
    s.sum.Set(*r.Data);
    s.shown.Set(true);
  });
}

void App::summarize(bool) {
  summaryState& s = ai.summary;
  std::vector<store::Message> msgs = reader.messages.Peek();
  if (!prefs.Peek().ai || reader.thread.Peek() == 0 || msgs.empty() || s.running.Peek()) return;
  const std::string k = summaryKey(msgs.back());
  auto owned = ui::Untrack([this] { return ownedEmails(); });
  const ai::Config cfg = settingsValues.Peek().AIConfig(opts.DataDir);
  const uint64_t gen = ++s.run;
  s.key = k;
  s.shown.Set(true);
  s.running.Set(true);
  s.err.Set("");
  const std::string agent = agentLabel(cfg.Kind, cfg.Model);
  s.sum.Set(store::Summary{agent, "", {}});

  // Stopped before the assistant started: over at once, so that another
  // summary can be asked for while the messages are still being read.
  auto stopped = [this, k, gen] {
    summaryState& st = ai.summary;
    if (st.key != k || st.run != gen || !st.running.Peek()) return;
    st.running.Set(false);
    st.cancel = nullptr;
    st.shown.Set(!st.sum.Peek().Text.empty());
  };
  auto [ctx, cancelPrep] = base::WithCancel(base::Context::Background());
  s.cancel = [cancelPrep = cancelPrep, stopped] {
    cancelPrep();
    stopped();
  };
  std::shared_ptr<data::Mail> mail = mailQueries.mailData;
  auto ask = [this, k, gen, cfg, agent, ctx = ctx, cancelPrep = cancelPrep, stopped](std::vector<ai::Mail> mails) {
    summaryState& st = ai.summary;
    if (st.key != k || st.run != gen) return;
    if (ctx.Ended()) {
      stopped();
      return;
    }
    auto [system, prompt] = ai::Summarize(mails, core_->timings.Wall->Now(), ai::Budget(cfg.Kind));
    base::CancelFunc c2 = askAI(
        system, prompt, [this](std::function<void()> fn) { update(std::move(fn)); },
        [this, k, gen](const std::string& t) {
          summaryState& shown = ai.summary;
          if (shown.key != k || shown.run != gen || !shown.running.Peek()) return;
          store::Summary next = shown.sum.Peek();
          next.Text = t;
          shown.sum.Set(std::move(next));
        },
        [this, k, gen, agent](const base::Result<std::string>& r) { summaryDone(k, gen, agent, r); });
    st.cancel = [cancelPrep, c2] {
      cancelPrep();
      c2();
    };
  };
  bool started = go([mail, msgs = std::move(msgs), owned = std::move(owned), ctx = ctx, ask, this] {
    std::vector<ai::Mail> mails;
    if (!ctx.Ended()) mails = mail->ThreadMails(msgs, owned);
    update([ask, mails = std::move(mails)]() mutable { ask(std::move(mails)); });
  });
  if (!started) s.cancel();
}

void App::summaryDone(const std::string& k, uint64_t gen, const std::string& agent,
                      const base::Result<std::string>& r) {
  summaryState& s = ai.summary;
  if (s.key != k || s.run != gen) return;
  s.running.Set(false);
  s.cancel = nullptr;
  if (!r && base::Is(r.error(), base::ErrCanceled)) {
    s.shown.Set(!s.sum.Peek().Text.empty());
    return;
  }
  if (!r) {
    s.err.Set(r.error().Text());
    store::Summary next = s.sum.Peek();
    next.Text.clear();
    s.sum.Set(std::move(next));
    return;
  }
  store::Summary done{agent, *r, core_->timings.Wall->Now()};
  s.sum.Set(done);
  std::shared_ptr<store::Store> st = core_->store;
  App* self = this;
  run("Guardar el resumen", [st, k, done, self]() -> base::Status {
    if (auto saved = st->SaveSummary(k, done); !saved) return saved;
    self->update([self, k] { self->mailQueries.summaryQuery->Invalidate(k); });
    return {};
  });
}

void App::watchSummaryKey() {
  // For the application's life, not the card's: the reader drops the card
  // with the conversation it belongs to, and the state must still see the
  // conversation close.
  ai.summary.follow = ui::Scope::Root();
  ai.summary.follow.Run([this] {
    ui::Watch<std::string>([this] { return openSummaryKey(); }, [this](const std::string&) { followSummary(); });
  });
}

void App::summaryCard() {
  ui::Show([this] { return prefs.Get().ai && ai.summary.shown.Get(); }, [this] {
    summaryState& s = ai.summary;
    render::SummaryView v;
    v.Text = [sum = s.sum] { return sum.Get().Text; };
    v.Agent = [sum = s.sum] { return sum.Get().Agent; };
    v.Error = s.err.Reader();
    v.Running = s.running.Reader();
    v.Sparkles = icon("sparkles");
    v.Close = icon("x");
    v.Refresh = icon("refresh-cw");
    v.Copy = icon("copy");
    v.Stop = [this] {
      if (ai.summary.cancel) ai.summary.cancel();
    };
    v.Again = [this] { summarize(true); };
    v.Dismiss = [this] { ai.summary.shown.Set(false); };
    render::Summary(v);
  });
}

}  // namespace ostrel::app
