// Keeping what a composer holds: its content compared with what was last
// saved, the close question, the autosave while the person pauses, and the
// drafts saved when the program quits.
#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

#include "app/common/services.h"
#include "app/composer/composer.h"
#include "app/composer/composer_send.h"
#include "mime/parse.h"
#include "base/io.h"
#include "store/store.h"
#include "ui/controls/overlays.h"

namespace ostrel::app {

// Decides when a composer's content needs saving and carries it out, and takes messages back from
// the outbox. contentState turns the content into one string, and comparing it with savedState
// drives closing, autosaving and the save at quitting. Edits pass from followEdits through
// scheduleAutosave to autosaveCheck, which either waits again or calls saveDraft, whereas saveNow
// writes the draft before it returns. The number of drafts saved at quitting is kept in a setting
// by noteQuitDrafts until announceQuitDrafts shows and resets it. The two outbox operations cancel
// the queued item before a composer or draft takes its place.
std::string savedDraftsNotice(int n) {
  if (n == 1) return "Se guardó 1 borrador.";
  return "Se guardaron " + std::to_string(n) + " borradores.";
}

// Each level adds one "> " to every line, and paragraphs are joined by a single line break.
// {"Hola", 0} followed by {"a\nb", 2} gives "Hola", "> > a" and "> > b" on three lines; an empty
// paragraph still yields its prefix.
std::string quotedPlainText(const std::vector<std::pair<std::string, int>>& paragraphs) {
  std::string out;
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    const auto& [text, level] = paragraphs[i];
    if (i > 0) out += '\n';
    std::string prefix;
    for (int l = 0; l < level; ++l) prefix += "> ";
    // A paragraph may hold line breaks of its own: each line is quoted.
    size_t pos = 0;
    for (;;) {
      size_t nl = text.find('\n', pos);
      std::string_view line = std::string_view(text).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      out += prefix;
      // Mail programs recognise a signature by "-- " with the trailing space, so a bare "--" gets
      // it back.
      out += line == "--" ? std::string_view("-- ") : line;
      if (nl == std::string::npos) break;
      out += '\n';
      pos = nl + 1;
    }
  }
  return out;
}

// ---- What changed ----

std::string Composer::contentState() const {
  std::string s;
  // Each part is preceded by its length, so neighbouring fields cannot run together: "ab" and "c"
  // give "2:ab1:c", while "a" and "bc" give "1:a2:bc".
  auto add = [&](std::string_view part) {
    s += std::to_string(part.size());
    s += ':';
    s += part;
  };
  add(from.Peek());
  for (const auto& list : lists) {
    // The count marks where each list ends, so moving an address from one list to the next reads
    // as a change.
    add(std::to_string(list.Peek().size()));
    for (const std::string& e : list.Peek()) add(e);
  }
  add(subject.Peek());
  // The mode is part of the state: switching editors counts as a change even when the text is the
  // same.
  add(markdown.Peek() ? "md" : "rich");
  add(markdown.Peek() ? markdownBody.Peek() : (doc ? doc->HTML() : std::string()));
  // Attachments are represented by name and size; their bytes are not copied into the string.
  for (const mime::File& f : files.Peek()) {
    add(f.Name);
    add(std::to_string(f.Data.size()));
  }
  return s;
}

bool Composer::changed() const { return contentState() != savedState; }

// ---- The close question ----

bool Composer::mayClose() {
  // While quitting, nothing is asked and the window may always close. Changes are saved on the
  // spot, unless they were discarded or the message is being sent or its draft dropped, and a
  // failed save is only logged.
  if (owner->services().quitting) {
    if (!leaving && !sending.Peek() && !dropDraft.Peek() && changed()) {
      if (auto st = saveNow(); !st) owner->services().log->Printf("save draft at quitting: %v", st.error());
      else owner->noteQuitDrafts(1);
    }
    return true;
  }
  if (sending.Peek() || dropDraft.Peek()) return false;
  if (leaving || !changed()) return true;
  // The window stays open for now, and the buttons of the alert in followEdits decide what
  // follows.
  closeAsk.Set(true);
  return false;
}

void Composer::followEdits() {
  Composer* self = this;
  auto first = std::make_shared<bool>(true);
  ui::Effect([self, first] {
    // These reads have no other purpose than to subscribe the effect. A new field in contentState
    // needs a read here too, or editing it will not start the autosave.
    self->from.Get();
    for (auto& l : self->lists) l.Get();
    self->subject.Get();
    self->files.Get();
    self->markdown.Get();
    self->markdownBody.Get();
    if (self->doc) self->doc->Version();
    // The first run only subscribes; without this, opening a composer would count as an edit.
    if (std::exchange(*first, false)) return;
    ui::Untrack([self] {
      const Timings& t = self->owner->services().core()->timings;
      self->lastEdit = t.Clock->Now();
      self->scheduleAutosave(t.DraftIdle);
    });
  });
  ui::Alert(closeAsk, ui::AlertProps{
                          .title = std::string("¿Guardar el borrador?"),
                          .message = std::string("Si no lo guardas, se perderán los cambios."),
                          .buttons = {{"Guardar",
                                       [self] {
                                         self->closeAfterSave = true;
                                         self->saveDraft();
                                       }},
                                      {"Descartar",
                                       [self] {
                                         // Has to be set before closing: with leaving true,
                                         // mayClose agrees without asking again.
                                         self->leaving = true;
                                         self->closeWindow();
                                       },
                                       true},
                                      {"Cancelar", {}}},
                          .key = "close-question",
                      });
}

// ---- The autosave ----

void Composer::scheduleAutosave(base::Clock::duration d) {
  // Each call outdates the timers before it, so a burst of edits ends in one check, timed from the
  // last edit. The weak pointer lets the composer go while a timer is pending.
  const uint64_t run = ++autosaveRun;
  std::weak_ptr<Composer> weak = weak_from_this();
  owner->services().after(d, [weak, run] {
    auto c = weak.lock();
    if (!c || c->autosaveRun != run) return;
    c->autosaveCheck();
  });
}

void Composer::autosaveCheck() {
  // Returning without a new timer is enough here, since the next edit schedules one.
  if (closed || !win || leaving || sending.Peek() || dropDraft.Peek() || !changed()) return;
  const Timings& t = owner->services().core()->timings;
  const base::Clock::time_point now = t.Clock->Now();
  if (now - lastEdit < t.DraftIdle) {
    // Waits only for what is left: with an idle time of 3 s and the last edit 1 s ago, it checks
    // again in 2 s.
    scheduleAutosave(t.DraftIdle - (now - lastEdit));
    return;
  }
  // Keeps a minimum distance between saves, even when the person pauses often.
  if (now - lastSave < t.DraftAutosave) {
    scheduleAutosave(t.DraftAutosave - (now - lastSave));
    return;
  }
  // A save that is running, a file being read or an identity loading: later.
  if (saving || attaching > 0 || ui::Untrack([this] { return loadingChoices(); })) {
    scheduleAutosave(t.DraftIdle);
    return;
  }
  saveDraft();
}

// ---- Quitting ----

base::Status Composer::saveNow() {
  auto built = buildMessage(false);
  if (!built) return base::Fail(built.error());
  base::StringWriter w;
  auto mid = mime::Build(w, built->first);
  if (!mid) return base::Fail(mid.error());
  const std::string state = contentState();
  const int64_t accountID = built->second.ID;
  // The old draft is given up first and restored if the replacement fails. If the new copy cannot
  // be looked up afterwards, draftID stays 0 instead of naming a draft that has been replaced.
  const int64_t old = std::exchange(draftID, 0);
  const Services& s = owner->services();
  if (auto st = s.Engine()->ReplaceDraft(accountID, w.Str(), old); !st) {
    draftID = old;
    return st;
  }
  // Set only after the engine has accepted the draft, so a failed save leaves changed() true.
  savedState = state;
  // The copy made now is the one a later save replaces.
  if (!mid->empty())
    if (auto fresh = s.mailQueries.mailData->Draft(accountID, *mid)) draftID = *fresh;
  return {};
}

int Composers::saveChanged() {
  int n = 0;
  for (const ComposerPtr& c : open) {
    if (!c->win || c->leaving || c->sending.Peek() || c->dropDraft.Peek() || !c->changed()) continue;
    // One failure does not stop the rest, and only successful saves are counted. A saved composer
    // no longer reads as changed, so mayClose does not save or count it a second time.
    if (auto st = c->saveNow(); !st) {
      s_.log->Printf("save draft at quitting: %v", st.error());
      continue;
    }
    ++n;
  }
  return n;
}

// ---- Back from the outbox ----

void Composers::editOutbox(int64_t id, std::string status) {
  Composers* self = this;
  s_.run("Editar", s_.mutate([self, id, status = std::move(status), st = s_.Store()]() -> base::Status {
        auto item = st->OutboxItem(id);
        if (!item) return base::Fail(item.error());
        // Parsed before it is cancelled, so a message that cannot be read stays in the outbox.
        auto parsed = mime::Parse(item->Raw);
        if (!parsed) return base::Fail(parsed.error());
        auto removed = st->CancelOutbox(id, {status});
        if (!removed) return base::Fail(removed.error());
        self->s_.update([self, removed = *removed, item = std::move(*item), p = std::move(*parsed)] {
          if (!removed) {
            self->s_.toast("Ya se ha enviado");
            return;
          }
          store::Message m;
          m.AccountID = item.AccountID;
          ComposerPtr c = self->prefill(ComposeKind::Draft, p, m);
          // Held only by this composer now: closing it asks.
          c->markUnsaved();
          self->openComposer(ComposeKind::Draft, c);
          // Only a time beyond the undo period is put back as a schedule; an item due sooner opens
          // with no send time set.
          if (!item.SendAt.IsZero() && item.SendAt.After(self->s_.core()->timings.Wall->Now().Add(kUndoPeriod))) {
            const base::Time at = item.SendAt.Local();
            c->sendDate.Set(at);
            c->sendTime.Set(at);
          }
        });
        return {};
      }));
}

void Composers::outboxToDrafts(int64_t id, std::string status) {
  Composers* self = this;
  s_.run("Mover a borradores",
         s_.mutate([self, id, status = std::move(status), st = s_.Store(), e = s_.Engine(),
                    mail = s_.mailQueries.mailData, core = std::weak_ptr<Core>(s_.core())]() -> base::Status {
        auto item = st->OutboxItem(id);
        if (!item) return base::Fail(item.error());
        // Taken out of the outbox before the draft is written, so the message is not queued and a
        // draft at once.
        auto removed = st->CancelOutbox(id, {status});
        if (!removed) return base::Fail(removed.error());
        if (!*removed) {
          self->s_.toast("Ya se ha enviado");
          return {};
        }
        if (auto saved = e->ReplaceDraft(item->AccountID, item->Raw, 0); !saved) {
          // Never lost: back into the outbox as it was.
          item->Status = std::string(store::OutboxQueued);
          // If queueing it again fails too, that error is reported in place of the one from
          // saving.
          if (auto again = st->QueueOutgoing(*item); !again) return base::Fail(again.error());
          return base::Fail(saved.error());
        }
        std::string messageID;
        // The undo finds the new draft by this ID. A message that cannot be parsed leaves it
        // empty, but the move still counts as done.
        if (auto p = mime::Parse(item->Raw)) messageID = p->MessageID;
        // The undo queues it again, due when it was.
        item->Status = std::string(store::OutboxQueued);
        item->Error.clear();
        auto c = core.lock();
        // The draft is already saved at this point; without the core only the offer to undo is
        // lost.
        if (!c) return {};
        c->update([self, item = std::move(*item), messageID, e, mail] {
          auto u = std::make_shared<Undoable>();
          u->what = "Movido a borradores";
          u->run = [item, messageID, e, mail, st = self->s_.Store()] {
            // Queued before the draft is deleted, so if queueing fails the draft remains as the
            // one copy.
            if (!st->QueueOutgoing(item)) return;
            if (auto draft = mail->Draft(item.AccountID, messageID); draft && *draft != 0) (void)e->Delete({*draft});
            e->KickOutbox();
          };
          self->host_.offerUndo(u);
        });
        return {};
      }));
}

void Composers::noteQuitDrafts(int n) {
  if (n <= 0) return;
  const std::string before = s_.Store()->Setting(kQuitDraftsSetting, "0");
  int had = 0;
  // Text that is not a number leaves had at 0. Adding to the stored count matters because mayClose
  // reports one composer at a time: a stored 2 and a new 1 become 3.
  std::from_chars(before.data(), before.data() + before.size(), had);
  if (auto st = s_.Store()->SetSetting(kQuitDraftsSetting, std::to_string(had + n)); !st)
    s_.log->Printf("note drafts saved at quitting: %v", st.error());
}

void Composers::announceQuitDrafts() {
  const std::string v = s_.Store()->Setting(kQuitDraftsSetting, "0");
  int n = 0;
  std::from_chars(v.data(), v.data() + v.size(), n);
  if (n <= 0) return;
  // Reset before the notice is shown, so the same drafts are not announced again at the next call.
  // A failed reset is logged and the notice still appears.
  if (auto st = s_.Store()->SetSetting(kQuitDraftsSetting, "0"); !st)
    s_.log->Printf("note drafts saved at quitting: %v", st.error());
  s_.toast(savedDraftsNotice(n));
}

}  // namespace ostrel::app
