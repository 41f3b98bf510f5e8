/*
 * Builds the columns of the list and reader panes and the bars above them, leaving the contents to
 * the builders passed in. Optional builders are skipped when empty, while the dividers are drawn
 * either way. The reader's bar chooses between a selection builder and its row of command buttons,
 * which it wires to the callbacks in ReaderTools. Title, count and toggle states arrive as
 * getters, so the callers keep the state.
 */
#include "app/mail/views/toolbar.h"

#include <string>
#include <utility>

#include "app/common/views/widgets.h"
#include "app/mail/views/mail_views.h"
#include "app/shell/views/keys.h"
#include "ui/controls/access.h"
#include "ui/controls/buttons.h"
#include "ui/controls/forms.h"
#include "ui/controls/icons.h"
#include "ui/controls/split.h"

namespace ostrel::render {

namespace {

// Style of the empty boxes used as spacers: such a box takes the free width, so what is built
// after it ends up at the right.
const ui::Style& fill() {
  static const ui::Style s = ui::Style().Grow(1);
  return s;
}

// A tool button's icon, for styles that follow its button's state.
ui::Element* iconOf(ui::Element& button) {
  // Looks at direct children only; the result is nullptr when none has the key, so callers test
  // it.
  for (ui::Element* c : button.Children())
    if (c->KeyName() == "icon") return c;
  return nullptr;
}

// A label that follows What: "Archivar " + What + the hint.
ui::Getter<std::string> withWhat(std::string label, ui::Getter<std::string> what, Keys keys) {
  // The closure owns label and the getter and joins them at each read, so the tooltip follows the
  // current value: "Archivar " with a What of "2 mensajes" hands "Archivar 2 mensajes" to Hint.
  return [label = std::move(label), what = std::move(what), keys] {
    return Hint(label + (what ? what() : std::string()), keys);
  };
}

}  // namespace

ui::Element& ListPane(const ui::Builder& toolbar, const ui::Builder& header, const ui::Builder& list) {
  static const ui::Style column = ui::Style().Column().FullSize();
  return ui::Box(column, [&] {
    if (toolbar) toolbar();
    if (header) header();
    ui::Divider();
    if (list) list();
  });
}

ui::Element& ListToolbar(ui::Getter<std::string> title, ui::Getter<std::string> count, const ui::Builder& extra,
                         float height) {
  // The title may shrink and ends in an ellipsis, while the count keeps its width, so a narrow
  // pane cuts the title first.
  static const ui::Style titleStyle = ui::Style().FontSize(16).Bold().Lines(1).Ellipsis().MinWidth(0).Shrink(1);
  static const ui::Style countStyle =
      ui::Style().FontSize(14).Color(ui::Color(ui::Role::SecondaryText)).Lines(1).Shrink(0);
  ui::Element& bar = ui::Toolbar(ui::Style().Height(height).Gap(8).Padding(0, 10, 0, 16), [&] {
    // title and count are moved out here, so this builder can run only once per call.
    ui::Text(std::move(title), titleStyle).Key("title").FullTip();
    ui::Text(std::move(count), countStyle).Key("count");
    ui::Box(fill());
    if (extra) extra();
  });
  return bar.Key("listbar");
}

ui::Element& ReaderPane(const ui::Builder& toolbar, const ui::Builder& content, const ui::Builder& side) {
  static const ui::Style column = ui::Style().Column().FullSize();
  static const ui::Style body = ui::Style().Row().Grow(1).MinHeight(0);
  static const ui::Style main = ui::Style().Column().Grow(1).MinWidth(0).Height(ui::Pct(100));
  return ui::Box(column, [&] {
    if (toolbar) toolbar();
    ui::Divider();
    ui::Box(body, [&] {
      ui::Box(main, [&] {
        if (content) content();
      }).Key("content");
      if (side) side();
    });
  });
}

ui::Element& Mail::ReaderToolbar(const ReaderTools& t) const {
  static const ui::Style starOn = ui::Style().Color(ui::Hex("#f2b01e"));
  // The hover background repeats the checked one, so pointing at the button of an open panel does
  // not change its colour.
  static const ui::Style contextOn =
      ui::Style().Checked(ui::Style()
                              .Background(ui::Color(ui::Role::Accent, 16))
                              .Hover(ui::Style().Background(ui::Color(ui::Role::Accent, 16))));
  // Holds its own copy of t, so the buttons can still be built after this function has returned
  // and the reference is gone; the Mail object must outlive them.
  auto buttons = [this, t] {
    onClickIf(ToolButton("reply", Reply, Hint("Responder", KeyReply)), t.Reply);
    onClickIf(ToolButton("replyall", ReplyAll, Hint("Responder a todos", KeyReplyAll)), t.ReplyAll);
    onClickIf(ToolButton("forward", Forward, Hint("Reenviar", KeyForward)), t.Forward);
    ui::Box(ui::Style().Width(12).Shrink(0));
    ui::Element& star = onClickIf(ToolButton("star", Star, Hint("Destacar", KeyStar)), t.ToggleStar);
    if (t.Flagged) {
      ui::Role(star, ui::AccessRole::ToggleButton);
      star.Checked(t.Flagged);
      if (ui::Element* icon = iconOf(star)) icon->StyleIf(t.Flagged, starOn);
    }
    onClickIf(ToolButton("archive", Archive, withWhat("Archivar ", t.What, KeyArchive)), t.Archive);
    onClickIf(ToolButton("delete", Trash, withWhat("Eliminar ", t.What, KeyDelete)), t.Delete);
    onClickIf(ToolButton("junk", Junk, "No deseado"), t.Junk);
    ui::Box(fill());
    t.AI();
    onClickIf(ToolButton("print", Printer, Hint("Imprimir", KeyPrint)), t.Print);
    ui::OpensMenu(ToolButton("tags", Tag, "Etiquetas"), t.Tags);
    onClickIf(ToolButton("unread", MailOpen, "Marcar como no leído"), t.Unread);
    ui::Element& context =
        onClickIf(ToolButton("context", PanelRight, Hint("Contexto", KeyToggleContext)), t.ToggleContext);
    if (t.ContextOpen) {
      ui::Role(context, ui::AccessRole::ToggleButton);
      context.Style(contextOn);
      context.Checked(t.ContextOpen);
    }
    if (t.ContextRoom) context.Disabled([room = t.ContextRoom] { return !room(); });
    ui::OpensMenu(ToolButton("more", More, "Más acciones"), [source = t.Source, save = t.Save](ui::Menu& m) {
      m.Item("Ver código fuente", source, KeyViewSource.Text());
      m.Item("Guardar como .eml…", save);
    });
  };
  ui::Element& bar = ui::Toolbar(ui::Style().Height(t.Height).Gap(2).Padding(0, 12), [&] {
    // Selection wins over Open. With neither given the bar stays empty but keeps its height.
    if (t.Selection) {
      t.Selection();
    } else if (t.Open) {
      ui::Show(t.Open, buttons);
    }
  });
  return bar.Key("readerbar");
}

}  // namespace ostrel::render
