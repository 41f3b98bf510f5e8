// What the assistants read: conversations as prompt records, translation,
// stored summaries, which assistants work and their models.
#include <chrono>
#include <utility>

#include "ai/run.h"
#include "app/data/mail.h"
#include "base/strings.h"
#include "mime/html_text.h"
#include "store/store.h"

namespace ostrel::data {

namespace {

using namespace std::chrono_literals;

// One check of the assistants shares this limit across the whole round, not per assistant.
constexpr auto kAgentsDeadline = 20s;
constexpr auto kModelsDeadline = 30s;

}  // namespace

// Gives one record per message, in the order received. The addresses in own must already be lower
// case, since only the sender's address is lowered before the lookup.
std::vector<ai::Mail> Mail::ThreadMails(const std::vector<store::Message>& messages,
                                        const std::set<std::string, std::less<>>& own) const {
  std::vector<ai::Mail> out;
  out.reserve(messages.size());
  for (const store::Message& m : messages) {
    ai::Mail a;
    // A body not stored yet, or unreadable, still gives the assistant the preview.
    a.Text = m.Snippet;
    // Plain text wins when there is any; HTML is converted only when the stored body has no text.
    if (auto body = Store->Body(m.ID); body && (!body->Text.empty() || !body->HTML.empty())) {
      a.Text = !body->Text.empty() ? std::move(body->Text) : mime::HTMLToText(body->HTML);
    }
    a.From = own.count(base::ToLower(m.From.Email)) ? std::string("Tú") : m.From.Editable();
    std::vector<std::string> to;
    to.reserve(m.To.size());
    for (const mime::Address& t : m.To) to.push_back(t.Editable());
    a.To = base::Join(to, ", ");
    a.Date = m.Date;
    a.Subject = m.Subject;
    out.push_back(std::move(a));
  }
  return out;
}

base::Result<ai::Translation> Mail::Translate(const base::Context& ctx, const TranslationKey& key) const {
  auto parsed = parsedBody(key.Body);
  if (!parsed) return base::Fail(std::move(parsed.error()));
  const mime::Parsed& p = **parsed;
  std::string text = p.Text.empty() && !p.HTML.empty() ? mime::HTMLToText(p.HTML) : p.Text;
  // The emptiness test comes after this step, so a mail that unquoting reduces to nothing is
  // refused as well.
  text = mime::Unquote(text);
  if (text.empty()) return base::Fail(base::Error("El mensaje no tiene texto para traducir."));
  return ai::Translate(ctx, key.Helper, text, "");
}

base::Result<store::Summary> Mail::Summary(const base::Context&, const std::string& key) const {
  auto s = Store->Summary(key);
  // A summary not made yet is a normal state, so it comes back as an empty record and a success;
  // other store errors pass through.
  if (!s && base::Is(s.error(), store::ErrNotFound)) return store::Summary{};
  return s;
}

base::Result<AgentChecks> Agents(const base::Context& ctx, const Empty&) {
  auto [deadline, cancel] = base::WithTimeout(ctx, kAgentsDeadline);
  AgentChecks checks;
  // The kinds are checked one after another against the same deadline, so a slow one leaves less
  // time for those behind it. A failed check does not end the loop.
  for (std::string_view kind : ai::Kinds) {
    auto st = ai::Check(deadline, kind);
    // An entry without a value means the check passed; otherwise it holds the reason.
    checks[std::string(kind)] = st ? std::nullopt : std::optional<base::Error>(std::move(st.error()));
  }
  cancel();
  return checks;
}

base::Result<std::vector<std::string>> AgentModels(const base::Context& ctx, const std::string& kind) {
  auto [deadline, cancel] = base::WithTimeout(ctx, kModelsDeadline);
  auto models = ai::Models(deadline, kind);
  cancel();
  return models;
}

}  // namespace ostrel::data
