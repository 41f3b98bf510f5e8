// A message shown translated in place of its body, through the on-device
// assistant's companion program.
#include "app/assistants/translation.h"

#include <utility>

#include "ai/find.h"
#include "app/assistants/views/assistant_views.h"
#include "app/data/mail.h"
#include "app/reader/reader.h"
#include "ui/ui.h"

namespace ostrel::app {

namespace {

// The body of m as the translation loader asks for it.
data::BodyKey translationBody(const store::Message& m) {
  return {m.ID, m.AccountID, m.FolderID, m.UID, m.UIDValidity, m.From.Email, m.MessageID, m.BodyFetched};
}

}  // namespace

Translator::Translator(Reader& reader, std::shared_ptr<data::Mail> mail) : reader_(reader), mail_(std::move(mail)) {}

bool Translator::canTranslate() const {
  if (!reader_.activeMessage().second) return false;
  return static_cast<bool>(ai::Find("apple"));
}

// The helper is looked up afresh, since an earlier answer from canTranslate may no longer hold.
void Translator::translate() {
  auto [m, ok] = reader_.activeMessage();
  if (!ok) return;
  auto helper = ai::Find("apple");
  if (!helper) return;
  // Peek reads without subscribing, and auto makes t a copy: the entry goes into that copy, which
  // replaces the signal's value only in Set. An existing entry for m.ID is overwritten.
  auto t = reader_.translations.Peek();
  t[m.ID] = data::TranslationKey{translationBody(m), *helper};
  // Batched so that the new key and the opened card reach the views as one change.
  ui::Batch([&] {
    reader_.translations.Set(std::move(t));
    reader_.expanded.Add(m.ID);
  });
}

void Translator::view(int64_t id) {
  render::MessageTranslation(
      [this, id, mail = mail_]() -> ui::Getter<ai::Translation> {
        ui::Async<ai::Translation> result = ui::MakeAsync<data::TranslationKey, ai::Translation>(
            [this, id] {
              // Get subscribes the key to the map, so adding or clearing an entry computes it
              // again.
              const auto& t = reader_.translations.Get();
              auto it = t.find(id);
              return it == t.end() ? data::TranslationKey{} : it->second;
            },
            [mail](const base::Context& ctx, const data::TranslationKey& key) -> base::Result<ai::Translation> {
              // Without a Helper the result is an empty translation and mail is not called. The
              // lambda holds its own shared_ptr to mail, so it does not need this.
              if (key.Helper.empty()) return ai::Translation{};
              return mail->Translate(ctx, key);
            });
        return [result] { return result.Read(); };
      },
      [this, id] { reader_.clearTranslation(id); });
}

}  // namespace ostrel::app
