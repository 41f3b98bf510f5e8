/*
 * Builds the reader's body for one message. Mail::Body puts bodyContent inside an error boundary
 * and a loading boundary, and bodyContent stacks the notices, invitations, the message or its
 * translation, and the attachments. State comes in through the getters of a BodyView, which the
 * builders copy, so they can run again after the call that made them has returned. Attachment
 * chips hold an ID rather than a position, and attachmentIndex turns it into a position when an
 * action runs. The invitation card stands apart and follows its own getter.
 */
#include <fmt/format.h>

#include "app/common/views/widgets.h"
#include "app/mail/views/mail_views.h"
#include "ui/controls/access.h"
#include "ui/controls/buttons.h"
#include "ui/controls/sections.h"

namespace ostrel::render {

namespace {

using ui::Color;
using ui::Role;

// Stands in for a getter the view left unset. Calling an empty std::function throws, so conditions
// go through here and an absent one counts as false.
ui::Getter<bool> orFalse(ui::Getter<bool> g) {
  if (g) return g;
  return [] { return false; };
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

// Gives the position of id in the list as it is now, or -1 if there is no list or no such ID. With
// IDs a, b, c, asking for c gives 2; once a is removed it gives 1. If an ID occurs twice, the
// first one wins.
int attachmentIndex(const std::string& id, const BodyView& v) {
  if (!v.Attachments) return -1;
  // Read untracked, so that looking up a position does not tie the caller to later changes of the
  // list.
  const std::vector<model::Attachment> list = ui::Untrack([&] { return v.Attachments(); });
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].ID == id) return static_cast<int>(i);
  return -1;
}

// The first match wins and case counts. Images and text go by prefix, the rest by a part of the
// type: "application/vnd.oasis.opendocument.text" has "document" in it and gets FileText, while a
// type that matches nothing gets File.
const ui::Svg& Mail::FileIcon(std::string_view t) const {
  if (t.starts_with("image/")) return FileImage;
  if (t.starts_with("text/") || contains(t, "pdf") || contains(t, "document")) return FileText;
  if (contains(t, "zip") || contains(t, "compressed") || contains(t, "tar")) return FileArchive;
  return File;
}

namespace {

// The message itself: the web view it was given at the page's height, then
// the quote toggle.
void message(const Mail& m, const BodyView& v) {
  if (v.WebView) {
    // The view pointer is itself a value that can change or be null; while it is null, nothing is
    // built in its place.
    ui::Dynamic<ui::WebViewPtr>(v.WebView, [v](const ui::WebViewPtr& view) {
      if (!view) return;
      ui::Getter<float> height = v.Height;
      ui::Getter<bool> html = orFalse(v.HTML);
      // Height and HTML are read inside the style function, not in the builder around it, so a new
      // page height concerns the style and not the web view. A missing height counts as 0, and the
      // corners are rounded just for HTML.
      ui::Web(view, ui::Style().FullWidth())
          .StyleFrom([height, html] { return ui::Style().Height(height ? height() : 0.f).Radius(html() ? 8.f : 0.f); })
          .Key("web");
    });
  }
  // ShowQuote needs orFalse too, because quoteToggle calls its getter without testing it.
  ui::Show(orFalse(v.HasQuote), [&m, v] { m.quoteToggle(orFalse(v.ShowQuote), v.ToggleQuote); });
}

// Notices, invitations, the message or its translation, attachments.
void bodyContent(const Mail& m, const BodyView& v) {
  // Runs inside the boundaries that Body sets up and before any element is built, so its outcome
  // is met there and not by the caller of Body.
  if (v.Load) v.Load();
  ui::Column(ui::Style().Column().Gap(10), [&m, v] {
    ui::Show(orFalse(v.CanUnsubscribe), [&m, v] {
      Banner(m.Mail, "Este mensaje es de una lista de correo.", [v] {
        ui::Button("Darse de baja", v.Unsubscribe).Key("unsubscribe");
      }).Key("list");
    });
    if (v.Invitations) v.Invitations();
    ui::Show(orFalse(v.Encrypted), [&m] { Banner(m.Lock, "Este mensaje está cifrado con OpenPGP.").Key("encrypted"); });
    ui::Show(orFalse(v.Blocked), [&m, v] {
      Banner(m.Image, "Se ha bloqueado el contenido remoto para proteger tu privacidad.", [v] {
        // LoadRemote takes a flag: false loads this once, true loads for the sender from now on.
        // If it is unset, with returns null instead of a closure that would call an empty
        // function.
        auto load = v.LoadRemote;
        auto with = [load](bool always) -> std::function<void()> {
          if (!load) return nullptr;
          return [load, always] { load(always); };
        };
        ui::Button("Cargar", with(false)).Key("load");
        ui::Button("Siempre de este remitente", with(true)).Key("always");
      }).Key("blocked");
    });
    // The translation takes the place of the message, and the quote toggle goes with the message
    // because message() builds both.
    ui::Show(
        orFalse(v.Translated),
        [v] {
          if (v.Translation) v.Translation();
        },
        [&m, v] { message(m, v); });
    // Placed after the switch above, so the attachments stay whether the message or its
    // translation is shown.
    m.attachmentRow(v);
  }).Key("content");
}

}  // namespace

// The error boundary is the outer one, so it also covers what the loading boundary builds. The
// builders keep this, so the Mail has to outlive any later run of them.
ui::Element& Mail::Body(const BodyView& v) const {
  static const ui::Style outer = ui::Style().Column().Padding(0, 16, 14, 16);
  return ui::Column(outer, [this, v] {
    ui::ErrorBoundary(
        [this, v] {
          ui::LoadingBoundary(
              [this, v] { bodyContent(*this, v); },
              [] { ui::Row(ui::Style().Row().Padding(12).CenterBoth(), [] { ui::Spinner(); }).Key("loading"); });
        },
        [](const base::Error& err, std::function<void()> reset) {
          // This builder borrows err and reset by reference, so it must run before the handler
          // returns.
          ui::Row(ui::Style().Row().Gap(10).Center(), [&] {
            ui::Text("No se pudo cargar el mensaje: " + err.Text(),
                     ui::Style().Color(Color(Role::Danger)).Grow().MinWidth(0))
                .Key("error");
            ui::Button("Reintentar", reset).Key("retry");
          }).Key("failed");
        });
  });
}

// Requires a shown getter that can be called. The same getter drives the checked state, the label
// and the tooltip, so what is announced matches what is drawn.
ui::Element& Mail::quoteToggle(ui::Getter<bool> shown, std::function<void()> toggle) const {
  static const ui::Style s = ui::Style()
                                 .Size(34, 18)
                                 .CenterBoth()
                                 .Radius(9)
                                 .Shrink(0)
                                 .AlignSelf(ui::Align::Start)
                                 .Background(Color(Role::Text, 7))
                                 .Hover(ui::Style().Background(Color(Role::Text, 14)))
                                 .Checked(ui::Style().Background(Color(Role::Text, 14)));
  ui::Element& e = ui::Clickable(
      s, [this] { ui::Icon(More, ui::Style().Size(16, 16).Color(Color(Role::Text, 70))); }, std::move(toggle));
  auto label = [shown] { return shown() ? "Ocultar el texto citado" : "Mostrar el texto citado"; };
  ui::Role(e, ui::AccessRole::ToggleButton);
  e.Checked(shown).Label(ui::Getter<std::string>(label)).Tooltip(ui::Getter<std::string>(label)).Key("quote");
  return e;
}

// Without a list getter no row is built at all. With one, the row comes and goes as the list fills
// or empties.
void Mail::attachmentRow(const BodyView& v) const {
  if (!v.Attachments) return;
  auto list = v.Attachments;
  ui::Show([list] { return !list().empty(); },
           [this, v, list] {
             ui::Row(ui::Style().Row().Wrap().Gap(8), [this, v, list] {
               attachmentChips(v);
               // Saving all needs at least two files. The label is a getter, so the count in it
               // follows the list: three attachments give "Guardar los 3".
               ui::Show([list] { return list().size() > 1; },
                        [v, list] {
                          ui::Button(
                              ui::Getter<std::string>([list] { return fmt::format("Guardar los {}", list().size()); }),
                              v.SaveAll)
                              .Style(ui::Style().AlignSelf(ui::Align::Center))
                              .Tooltip("Guardar todos los adjuntos en una carpeta…")
                              .Key("save-all");
                        });
             }).Key("attachments");
           });
}

// Expects v.Attachments to be set, which attachmentRow has checked before calling.
void Mail::attachmentChips(const BodyView& v) const {
  static const ui::Style chip = ui::Style()
                                    .Row()
                                    .Gap(8)
                                    .Center()
                                    .Padding(6, 6, 6, 10)
                                    .Radius(8)
                                    .Border(1, Color(Role::Border))
                                    .Background(Color(Role::Background))
                                    .MinWidth(0);
  static const ui::Style open = ui::Style().Row().Gap(8).Center().MinWidth(0).Shrink(1);
  static const ui::Style icon = ui::Style().Size(16, 16).Shrink(0).Color(Color(Role::Accent));
  static const ui::Style size = ui::Style().FontSize(12).Color(Color(Role::SecondaryText)).Lines(1).Shrink(0);
  // Run with the attachment's position now, or not at all once it is gone.
  auto atIndex = [v](std::string id, std::function<void(int)> fn) -> std::function<void()> {
    // An unset action stays null, so the control is not handed a closure that would call an empty
    // function.
    if (!fn) return nullptr;
    return [v, id = std::move(id), fn] {
      if (int i = attachmentIndex(id, v); i >= 0) fn(i);
    };
  };
  // Chips are keyed by attachment ID, so IDs must be unique in the list. Each chip reads its
  // attachment through a getter, and thus follows new data under the same ID. The position that
  // For offers is ignored, since atIndex looks it up afresh.
  ui::For<model::Attachment, std::string>(
      v.Attachments, [](const model::Attachment& a) { return a.ID; },
      [this, v, atIndex](ui::Getter<model::Attachment> a, ui::Getter<size_t>) {
        // The ID names the chip for as long as it exists, so it is read once and untracked.
        const std::string id = ui::Untrack([&] { return a().ID; });
        ui::Element& row = ui::Row(chip, [&] {
          ui::Element& button = ui::Clickable(
              open,
              [&] {
                ui::Dynamic<std::string>([a] { return a().ContentType; },
                                         [this](const std::string& t) { ui::Icon(FileIcon(t), icon).Key("icon"); });
                FileName([a] { return a().Name; }, 280).FullTip().Key("name");
                ui::Text([a] { return a().Size; }, size).Key("size");
              },
              atIndex(id, v.OpenAttachment));
          button.Label(ui::Getter<std::string>([a] { return "Abrir " + a().Name; })).Tooltip("Abrir").Key("open");
          ToolButton("save", Download, "Guardar…")
              .Style(ui::Style().Size(26, 24).Shrink(0))
              .OnClick(atIndex(id, v.SaveAttachment));
        });
        row.Key(id);
        if (v.AttachmentMenu) {
          // The position is looked up when the menu is asked for. If the attachment has gone by
          // then, nothing is added to the menu.
          row.ContextMenu([v, id](ui::Menu& m) {
            if (int i = attachmentIndex(id, v); i >= 0) v.AttachmentMenu(m, i);
          });
        }
      });
}

// Builds one invitation card. The position serves just for the key, while the texts follow inv. An
// answer button hands over both the status and its label.
ui::Element& Invitation(int position, ui::Getter<model::Invitation> inv,
                        std::function<void(const std::string&, const std::string&)> answer) {
  static const ui::Style column = ui::Style().Column().Gap(6).Padding(12).Border(1, Color(Role::Border)).Radius(8);
  // Finds the sentence for the current answer and adds the date if there is one: a sentence "X"
  // with the date "3 de mayo" gives "X el 3 de mayo.". A status that matches no entry gives an
  // empty string, which hides the line below.
  auto sentence = [inv] {
    // One copy is taken, so the answer and its date come from the same value.
    const model::Invitation i = inv();
    for (const InvitationAnswer& a : InvitationAnswers) {
      if (i.Answer != a.Status) continue;
      std::string s = a.Sentence;
      if (!i.AnswerDate.empty()) s += " el " + i.AnswerDate;
      return s + ".";
    }
    return std::string();
  };
  ui::Element& e = ui::Box(ui::NoStyle(), [&] {
    ui::Column(column, [&] {
      ui::Text([inv] { return inv().Title; }, ui::Style().Bold()).Key("title");
      ui::Text([inv] { return inv().Time; }).Key("time");
      ui::Show([inv] { return !inv().Location.empty(); },
               [inv] { ui::Text([inv] { return "Lugar: " + inv().Location; }).Key("place"); });
      ui::Text([inv] { return "Organiza: " + inv().Organizer; }).Key("organizer");
      ui::Show([sentence] { return !sentence().empty(); },
               [sentence] { ui::Text(sentence, ui::Style().Color(Color(Role::Success))).Key("answer"); });
      // A narrow reader puts the answers on more lines rather than cutting their labels.
      ui::Row(ui::Style().Row().Gap(8).Wrap(), [&] {
        for (const InvitationAnswer& a : InvitationAnswers) {
          std::function<void()> click;
          // The entry is captured by copy because the click comes long after the loop variable is
          // gone. Without an answer function, click stays empty.
          if (answer) click = [answer, a] { answer(a.Status, a.Label); };
          ui::Element& b = ui::Button(a.Label, std::move(click), ui::ButtonKind::Standard, ui::Style().Shrink(0))
                               .Key(a.Status);
          // The status is copied into a std::string so that the comparison is by content and does
          // not depend on the loop variable.
          ui::SelectedState(b, [inv, status = std::string(a.Status)] { return inv().Answer == status; });
        }
      }).Key("answers");
    });
  });
  e.Key(fmt::format("invite-{}", position));
  return e;
}

}  // namespace ostrel::render
