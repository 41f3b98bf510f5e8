// A message shown translated in place of its body, through the on-device
// assistant's companion program.
#include <utility>

#include "ai/find.h"
#include "app/assistants/views/assistant_views.h"
#include "app/shell/app.h"

namespace ostrel::app {

namespace {

// The body of m as the translation loader asks for it.
data::BodyKey translationBody(const store::Message& m) {
  return {m.ID, m.AccountID, m.FolderID, m.UID, m.UIDValidity, m.From.Email, m.MessageID, m.BodyFetched};
}

}  // namespace

bool App::canTranslateMessage() {
  if (!reader.activeMessage().second) return false;
  return static_cast<bool>(ai::Find("apple"));
}

void App::translateMessage() {
  auto [m, ok] = reader.activeMessage();
  if (!ok) return;
  auto helper = ai::Find("apple");
  if (!helper) return;
  auto t = reader.translations.Peek();
  t[m.ID] = data::TranslationKey{translationBody(m), *helper};
  ui::Batch([&] {
    reader.translations.Set(std::move(t));
    reader.expanded.Add(m.ID);
  });
}

void App::messageTranslation(int64_t id) {
  std::shared_ptr<data::Mail> mail = mailQueries.mailData;
  render::MessageTranslation(
      [this, id, mail]() -> ui::Getter<ai::Translation> {
        ui::Async<ai::Translation> result = ui::MakeAsync<data::TranslationKey, ai::Translation>(
            [this, id] {
              const auto& t = reader.translations.Get();
              auto it = t.find(id);
              return it == t.end() ? data::TranslationKey{} : it->second;
            },
            [mail](const base::Context& ctx, const data::TranslationKey& key) -> base::Result<ai::Translation> {
              if (key.Helper.empty()) return ai::Translation{};
              return mail->Translate(ctx, key);
            });
        return [result] { return result.Read(); };
      },
      [this, id] { reader.clearTranslation(id); });
}

void Reader::clearTranslation(int64_t id) {
  const auto& t = translations.Peek();
  if (!t.count(id)) return;
  auto next = t;
  next.erase(id);
  translations.Set(std::move(next));
}

}  // namespace ostrel::app
