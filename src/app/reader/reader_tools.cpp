#include "app/reader/reader_tools.h"

#include "app/mail/views/context_menus.h"
#include "app/mail/views/mail_views.h"
#include "app/shell/app.h"
#include "app/composer/composer.h"
#include "app/shell/main_window.h"

namespace ostrel::app {

void App::installReaderTools() {
  reader.toolbar = [this] { readerToolbar(); };
  reader.cardMenu = [this](ui::Menu& menu, const store::Message& m) { readerMessageMenu(menu, m); };
}

void App::actOnShown(int action) {
  if (int64_t only = reader.only.Peek(); only != 0) {
    actOnMessages({only}, action);
  } else if (int64_t t = reader.thread.Peek(); t != 0) {
    act({t}, action);
  }
}

void App::readerToolbar() {
  ui::Dynamic<bool>([this] { return selectionCount() > 1; }, [this](const bool& several) {
    render::ReaderTools t;
    t.Height = 52;
    if (several) {
      t.Selection = [this] { selectionActions(true); };
      appIcons().mailIcons.ReaderToolbar(t);
      return;
    }
    t.What = [this] { return std::string(reader.only.Get() != 0 ? "mensaje" : "conversación"); };
    t.Open = [this] { return reader.thread.Get() != 0; };
    t.Flagged = [this] { return reader.flagged.Get(); };
    t.ContextRoom = contextFits();
    t.ContextOpen = [this, fits = t.ContextRoom] { return prefs.Get().contextPanel && fits(); };
    t.Reply = [this] { replyToOpen(1); };
    t.ReplyAll = [this] { replyToOpen(2); };
    t.Forward = [this] { replyToOpen(3); };
    t.ToggleStar = [this] { actOnShown(reader.flagged.Peek() ? 4 : 3); };
    t.Archive = [this] { actOnShown(0); };
    t.Delete = [this] { actOnShown(1); };
    t.Junk = [this] { actOnShown(2); };
    t.AI = [this] {
      if (tools.ai) tools.ai();
    };
    t.Print = [this] { printOpenMessage(); };
    t.Unread = [this] {
      if (reader.thread.Peek() == 0) return;
      actOnShown(7);
      list.selection.Clear();
      reader.close();
    };
    t.ToggleContext = [this] { setPref("contextPanel", !prefs.Peek().contextPanel); };
    t.Source = [this] { viewOpenSource(); };
    t.Save = [this] { saveOpenMessage(); };
    t.Tags = [this](ui::Menu& menu) {
      if (int64_t th = reader.thread.Peek(); th != 0) readerTags(menu, {th});
    };
    appIcons().mailIcons.ReaderToolbar(t);
  });
}

void App::readerMessageMenu(ui::Menu& menu, const store::Message& m) {
  render::ReaderMessageView v;
  v.Commands.Reply = [this, m] { replyWith(1, m); };
  v.Commands.ReplyAll = [this, m] { replyWith(2, m); };
  v.Commands.Forward = [this, m] { replyWith(3, m); };
  v.Commands.EditDraft = composers->editDraftCommand(m);
  v.Seen = m.Seen;
  v.Flagged = m.Flagged;
  v.Sender = m.From.Email;
  // The single-message actions stand in for the menus' own flag and move
  // commands until those exist.
  v.Read = [this, m] { flagThreads("Marcar", {m.ThreadID}, {m.ID}, store::View{}, "seen", !m.Seen); };
  v.Star = [this, m] { flagThreads("Destacar", {m.ThreadID}, {m.ID}, store::View{}, "flagged", !m.Flagged); };
  // One message leaves; its conversation stays open with the others.
  v.Archive = [this, id = m.ID] { moveMessage(id, ActArchive); };
  v.Junk = [this, id = m.ID] { moveMessage(id, ActJunk); };
  v.Delete = [this, id = m.ID] { moveMessage(id, ActTrash); };
  v.Print = [this, m] { printMessage(m); };
  v.Source = [this, m] { viewSource(m); };
  v.Save = [this, m] { saveMessage(m); };
  render::ReaderMessageMenu(menu, v);
}

void App::readerTags(ui::Menu& menu, std::vector<int64_t> threads) {
  threadTagMenu(menu, std::move(threads), reader.tags.Peek());
}

void App::threadTagMenu(ui::Menu& menu, std::vector<int64_t> threads, const std::vector<store::Tag>& carried) {
  std::vector<render::TagChoice> choices;
  for (const store::Tag& t : tags.Peek()) {
    bool on = std::any_of(carried.begin(), carried.end(), [&](const store::Tag& c) { return c.ID == t.ID; });
    choices.push_back({t.Name, on, [this, threads, id = t.ID, on] { setTag(threads, id, !on); }});
  }
  render::TagMenu(menu, choices, [this] {
    store::Tag t;
    t.Color = std::string(tagColors[tags.Peek().size() % tagColors.size()]);
    dialogs.tag = t;
    dialogs.tagOpen.Set(true);
  });
}

void App::viewOpenSource() {
  auto [m, ok] = reader.activeMessage();
  if (ok) viewSource(m);
}

void App::saveOpenMessage() {
  auto [m, ok] = reader.activeMessage();
  if (ok) saveMessage(m);
}

}  // namespace ostrel::app
