/*
 * Fills the toolbar and menu descriptions that the render layer draws, giving them getters for
 * what is shown and callbacks for what is done. Getters track the reader's signals; callbacks read
 * them at the moment of the press. Toolbar commands go to the single message shown or to the whole
 * conversation, while a card's menu is bound to the message it was built for. The work itself is
 * done by the list, the mail actions, the reader features and the message sources.
 */
#include "app/reader/reader_tools.h"

#include <algorithm>

#include "app/assistants/assistant_commands.h"
#include "app/common/services.h"
#include "app/composer/composer.h"
#include "app/mail/actions.h"
#include "app/mail/mail_list.h"
#include "app/mail/mail_menus.h"
#include "app/mail/mail_ops.h"
#include "app/mail/views/context_menus.h"
#include "app/mail/views/mail_views.h"
#include "app/reader/reader.h"
#include "app/reader/reader_features.h"
#include "app/reader/source.h"
#include "app/settings/preferences.h"
#include "app/shell/main_window.h"

namespace ostrel::app {

ReaderTools::ReaderTools(Services& s, Reader& reader, ReaderFeatures& features, MessageSources& sources,
                         ReaderToolsParts parts)
    : s_(s), reader_(reader), features_(features), sources_(sources), parts_(parts) {}

void ReaderTools::actOnShown(int action) {
  // The single message is tested first, because a conversation ID can be set beside it and would
  // widen the action to all its messages. With both at 0 nothing happens.
  if (int64_t only = reader_.only.Peek(); only != 0) {
    parts_.list.actOnMessages({only}, action);
  } else if (int64_t t = reader_.thread.Peek(); t != 0) {
    parts_.actions.act({t}, action);
  }
}

void ReaderTools::readerToolbar() {
  // The key is whether several rows are selected, not how many: going from two to three leaves it
  // true.
  ui::Dynamic<bool>([this] { return parts_.list.selectionCount() > 1; }, [this](const bool& several) {
    render::ReaderTools t;
    t.Height = 52;
    if (several) {
      t.Selection = [this] { parts_.list.selectionActions(true); };
      appIcons().mailIcons.ReaderToolbar(t);
      return;
    }
    t.What = [this] { return std::string(reader_.only.Get() != 0 ? "mensaje" : "conversación"); };
    t.Open = [this] { return reader_.thread.Get() != 0; };
    t.Flagged = [this] { return reader_.flagged.Get(); };
    // Made here because contextFits must be called while a view is built; the getter it returns is
    // then shared with ContextOpen.
    t.ContextRoom = contextFits(parts_.sidebarWidth, parts_.listWidth);
    t.ContextOpen = [this, fits = t.ContextRoom] { return s_.prefs.Get().contextPanel && fits(); };
    t.Reply = [this] { parts_.actions.replyToOpen(1); };
    t.ReplyAll = [this] { parts_.actions.replyToOpen(2); };
    t.Forward = [this] { parts_.actions.replyToOpen(3); };
    // The direction is chosen from the flag at the press, not from when the toolbar was built.
    t.ToggleStar = [this] { actOnShown(reader_.flagged.Peek() ? 4 : 3); };
    t.Archive = [this] { actOnShown(0); };
    t.Delete = [this] { actOnShown(1); };
    t.Junk = [this] { actOnShown(2); };
    t.AI = [this] { parts_.assistant.menu(); };
    t.Print = [this] { features_.printOpenMessage(); };
    t.Unread = [this] {
      if (reader_.thread.Peek() == 0) return;
      // Must come before the reader closes, since closing clears the IDs that actOnShown reads.
      actOnShown(7);
      parts_.list.list.selection.Clear();
      reader_.close();
    };
    // Flips the preference, not what is visible: in a window too narrow for the panel, a press
    // with the preference on turns it off.
    t.ToggleContext = [this] { parts_.prefs.setPref("contextPanel", !s_.prefs.Peek().contextPanel); };
    t.Source = [this] { viewOpenSource(); };
    t.Save = [this] { saveOpenMessage(); };
    t.Tags = [this](ui::Menu& menu) {
      // Tags go to the whole conversation even while one message is shown alone.
      if (int64_t th = reader_.thread.Peek(); th != 0) readerTags(menu, {th});
    };
    appIcons().mailIcons.ReaderToolbar(t);
  });
}

void ReaderTools::readerMessageMenu(ui::Menu& menu, const store::Message& m) {
  render::ReaderMessageView v;
  v.Commands = answerCommands(parts_.composers, m);
  v.Seen = m.Seen;
  v.Flagged = m.Flagged;
  v.Sender = m.From.Email;
  // The single-message actions stand in for the menus' own flag and move
  // commands until those exist.
  auto flag = [this, m](const char* label, const char* name, bool on) {
    return [this, m, label, name, on] { parts_.actions.flagThreads(label, {m.ThreadID}, {m.ID}, {}, name, on); };
  };
  v.Read = flag("Marcar", "seen", !m.Seen);
  v.Star = flag("Destacar", "flagged", !m.Flagged);
  // One message leaves; its conversation stays open with the others.
  v.Archive = [this, id = m.ID] { parts_.menus.moveMessage(id, ActArchive); };
  v.Junk = [this, id = m.ID] { parts_.menus.moveMessage(id, ActJunk); };
  v.Delete = [this, id = m.ID] { parts_.menus.moveMessage(id, ActTrash); };
  v.Print = [this, m] { features_.printMessage(m); };
  v.Source = [this, m] { sources_.viewSource(m); };
  v.Save = [this, m] { sources_.saveMessage(m); };
  render::ReaderMessageMenu(menu, v);
}

void ReaderTools::readerTags(ui::Menu& menu, std::vector<int64_t> threads) {
  threadTagMenu(menu, std::move(threads), reader_.tags.Peek());
}

void ReaderTools::threadTagMenu(ui::Menu& menu, std::vector<int64_t> threads, const std::vector<store::Tag>& carried) {
  std::vector<render::TagChoice> choices;
  for (const store::Tag& t : s_.tags.Peek()) {
    // A tag is ticked when its ID is among the carried ones, and choosing it sets the opposite for
    // all the given threads.
    bool on = std::any_of(carried.begin(), carried.end(), [&](const store::Tag& c) { return c.ID == t.ID; });
    choices.push_back({t.Name, on, [this, threads, id = t.ID, on] { parts_.ops.setTag(threads, id, !on); }});
  }
  render::TagMenu(menu, choices, [this] {
    store::Tag t;
    // Colours are handed out in turn by the number of tags: with as many tags as colours, the
    // remainder is 0 and the first comes round again.
    t.Color = std::string(tagColors[s_.tags.Peek().size() % tagColors.size()]);
    // The draft is put in place before the dialog opens, so the dialog finds the new tag and not
    // an earlier one.
    s_.dialogs.tag = t;
    s_.dialogs.tagOpen.Set(true);
  });
}

void ReaderTools::viewOpenSource() {
  auto [m, ok] = reader_.activeMessage();
  // The flag is false when no messages are loaded, and then there is no source to show.
  if (ok) sources_.viewSource(m);
}

void ReaderTools::saveOpenMessage() {
  auto [m, ok] = reader_.activeMessage();
  if (ok) sources_.saveMessage(m);
}

}  // namespace ostrel::app
