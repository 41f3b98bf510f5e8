#include "app/composer/views/composer.h"

#include <charconv>
#include <string>
#include <utility>

#include "app/shell/views/keys.h"
#include "ui/clipboard.h"
#include "ui/controls/buttons.h"
#include "ui/controls/forms.h"
#include "ui/controls/icons.h"
#include "ui/controls/inputs.h"
#include "ui/controls/overlays.h"
#include "ui/controls/shortcuts.h"
#include "ui/controls/split.h"
#include "ui/controls/tokens.h"
#include "ui/controls/windows.h"

namespace ostrel::render {

namespace {

// An attachment's ID is its position; anything else maps to -1.
int indexOf(const std::string& id) {
  int v = -1;
  auto [p, ec] = std::from_chars(id.data(), id.data() + id.size(), v);
  if (ec != std::errc() || p != id.data() + id.size()) return -1;
  return v;
}

void call(const std::function<void()>& fn) {
  if (fn) fn();
}

}  // namespace

base::Time TomorrowAtEight(base::Time now) {
  const base::Time next = now.Local().AddDate(0, 0, 1);
  return base::Time::Date(next.Year(), next.Month(), next.Day(), 8, 0, 0, 0, base::Zone::Local());
}

base::Time ScheduledTime(base::Time date, base::Time time) {
  return base::Time::Date(date.Year(), date.Month(), date.Day(), time.Hour(), time.Minute(), 0, 0,
                          base::Zone::Local());
}

ui::Element& ComposerView::Build() const {
  static const ui::Style column = ui::Style().Column().FullSize().Background(ui::Color(ui::Role::Background));
  const ComposerView v = *this;
  ui::Element& root = ui::Box(column, [&] {
    toolbar();
    ui::Divider();
    ui::Show([err = Error] { return !err().empty(); },
             [alert = Alert, err = Error] { Banner(alert, err.Reader()).Key("error"); });
    addressFields();
    ui::Divider();
    if (AIBar) AIBar();
    if (FormatBar) FormatBar();
    if (Body) Body();
    Attachments();
  });
  root.Key("composer");
  if (Drop) root.OnDropFiles(Drop);
  showFileDrag(root);
  // On the root: the shortcuts must live exactly as long as the view.
  ui::Shortcut(root, KeySend.Mods, KeySend.Key, [v] {
    if (v.Send) v.Send(base::Time());
  });
  ui::Shortcut(root, KeySaveDraft.Mods, KeySaveDraft.Key, [v] { call(v.SaveDraft); });
  return root;
}

ui::Element& ComposerView::toolbar() const {
  static const ui::Style titleStyle = ui::Style().Bold().Lines(1).Ellipsis().Grow(1).MinWidth(0);
  const ComposerView v = *this;
  const float height = Height;
  ui::Element& bar = ui::Toolbar(
      ui::Style().Height(height).Gap(8).Padding(0, 14, 0, 12 + ui::Window::LeadingInset()), [&] {
        ui::Text(
            [s = Header.Subject] {
              const std::string& t = s();
              return t.empty() ? std::string("Nuevo mensaje") : t;
            },
            titleStyle)
            .Key("title")
            .FullTip();
        if (AIButton) AIButton();
        ToolButton("attach", Clip, "Adjuntar archivos…").OnClick([v] { call(v.PickFiles); });
        ToolButton("draft", Draft, Hint("Guardar borrador", KeySaveDraft)).OnClick([v] { call(v.SaveDraft); });
        ui::Element& discard = ToolButton("discard", Trash, "Descartar");
        discard.OnClick([v] { call(v.Discard); });
        if (Disabled) discard.Disabled(Disabled);
        ui::SplitButtonProps sp{
            .label = "Enviar",
            .onClick = [v] {
              if (v.Send) v.Send(base::Time());
            },
            .menu =
                [v](ui::Menu& m) {
                  m.Item("Programar envío…", [v] { v.ScheduleOpen.Set(true); });
                  m.Item("Enviar mañana a las 8:00", [v] {
                    if (v.Send) v.Send(TomorrowAtEight(v.Now ? v.Now() : base::Time::Now()));
                  });
                },
            .mainDisabled = SendDisabled,
            .tooltip = Hint("Enviar", KeySend),
            .primary = true,
        };
        ui::SplitButton(sp).Key("send");
      });
  ui::DragsWindow(bar);
  scheduleDialog();
  return bar.Key("toolbar");
}

void ComposerView::scheduleDialog() const {
  const ComposerView v = *this;
  ui::Modal(
      ScheduleOpen,
      [v] {
        static const ui::Style column = ui::Style().Column().Width(320).Gap(12).Padding(4);
        static const ui::Style title = ui::Style().Bold().FontSize(16);
        static const ui::Style note =
            ui::Style().FontSize(13).Color(ui::Color(ui::Role::SecondaryText)).Wrap();
        // The refusal of a past time; it goes once the date or time changes.
        ui::Signal<std::string> refused{""};
        using Pick = std::pair<base::Time, base::Time>;
        ui::Watch<Pick>([d = v.SendDate, t = v.SendTime] { return Pick(d(), t()); },
                        [refused](const Pick&) { refused.Set(""); });
        ui::Box(column, [&] {
          ui::Text("Programar envío", title);
          ui::Text("El mensaje espera en la bandeja de salida, donde puedes editarlo hasta entonces.", note);
          ui::Row(ui::Style().Gap(8), [&] {
            ui::DateInput(v.SendDate, ui::Style().Grow(1)).Key("date");
            ui::TimeInput(v.SendTime).Key("time");
          });
          FormError(refused.Reader());
          ui::Row(ui::Style().Gap(8).Justify(ui::Justify::End), [&] {
            ui::Button("Cancelar", [v] { v.ScheduleOpen.Set(false); }).Key("cancel");
            ui::PrimaryButton("Programar", [v, refused] {
              const base::Time at = ScheduledTime(v.SendDate.Peek(), v.SendTime.Peek());
              const base::Time now = v.Now ? v.Now() : base::Time::Now();
              if (!at.After(now)) {
                refused.Set("La hora elegida ya ha pasado. Elige una hora futura.");
                return;
              }
              v.ScheduleOpen.Set(false);
              if (v.Send) v.Send(at);
            }).Key("schedule");
          });
        });
      },
      {.key = "schedule-dialog", .label = "Programar envío"});
}

ui::Element& composerField(const std::string& label, const ui::Builder& content) {
  static const ui::Style row = ui::Style().Row().Center().Gap(10).MinHeight(40);
  static const ui::Style labelStyle =
      ui::Style().FontSize(13).Color(ui::Color(ui::Role::SecondaryText)).Width(52).Shrink(0);
  static const ui::Style body = ui::Style().Row().Grow(1).MinWidth(0).Center().Gap(8);
  ui::Element& e = ui::Box(row, [&] {
    ui::Text(label, labelStyle).Key("label");
    ui::Box(body, content).Key("content");
  });
  e.Key(label);
  ui::Divider();
  return e;
}

ui::Element& ComposerView::addressFields() const {
  static const ui::Style column = ui::Style().Column().Padding(4, 18);
  const ComposerHeader h = Header;
  return ui::Box(column, [&] {
    composerField("De", [&] {
      Choice<std::string>(h.Sender.Reader(), h.Senders, h.ChangeSender)
          .Key("sender")
          .Label("Remitente")
          .Style(ui::Style().MinWidth(260));
    });
    recipients(0, "Para");
    // Built again later, when this record is gone: keep a copy.
    ui::Show(h.ShowCc.Reader(), [v = *this] {
      v.recipients(1, "Cc");
      v.recipients(2, "Cco");
    });
    composerField("Asunto", [&] {
      ui::TextInput(h.Subject,
                    {.placeholder = "Asunto",
                     .label = "Asunto",
                     .frameless = true,
                     .onChange = [f = h.ChangeSubject](const std::string&) { call(f); }},
                    ui::Style().Grow(1).Padding(8, 0))
          .Key("subject");
      ui::Show([s = h.ShowCc] { return !s(); },
               [s = h.ShowCc] { ui::Button("Cc/Cco", [s] { s.Set(true); }).Key("cc"); });
    });
  }).Key("address");
}

ui::Element& ComposerView::recipients(int index, const std::string& label) const {
  const ComposerHeader& h = Header;
  return composerField(label, [&] {
    ui::TokenField({.tokens = h.Lists[index],
                    .suggestions = h.Suggestions[index].Reader(),
                    .query = h.Queries[index],
                    .placeholder = "Nombre o dirección",
                    .label = label},
                   ui::Style().Grow(1))
        .Key("tokens");
  });
}

void ComposerView::Attachments() const {
  const ComposerView v = *this;
  ui::Getter<std::vector<model::Attachment>> files = Files ? Files : [] { return std::vector<model::Attachment>{}; };
  ui::Show([files] { return !files().empty(); }, [v, files] {
    static const ui::Style wrap = ui::Style().Row().Wrap().Gap(8).Padding(10, 18);
    static const ui::Style chip = ui::Style()
                                      .Row()
                                      .Gap(6)
                                      .Center()
                                      .Padding(4, 4, 4, 10)
                                      .Radius(8)
                                      .Border(1, ui::Color(ui::Role::Border))
                                      .MinWidth(0);
    static const ui::Style icon = ui::Style().Size(15, 15).Shrink(0).Color(ui::Color(ui::Role::Accent));
    static const ui::Style size =
        ui::Style().FontSize(12).Color(ui::Color(ui::Role::SecondaryText)).Lines(1).Shrink(0);
    ui::Divider().Key("files-divider");
    ui::Box(wrap, [&] {
      ui::For<model::Attachment, std::string>(
          files, [](const model::Attachment& a) { return a.ID; },
          [v](ui::Getter<model::Attachment> item, ui::Getter<size_t>) {
            const model::Attachment a = item();
            // The key is the ID, so the index stays; name and size follow the item.
            const int i = indexOf(a.ID);
            ui::Box(chip, [&] {
              if (v.FileIcon)
                ui::Dynamic<std::string>([item] { return item().ContentType; },
                                         [v](const std::string& type) { ui::Icon(v.FileIcon(type), icon).Key("icon"); });
              FileName([item] { return item().Name; }, 240).Key("name").FullTip();
              ui::Text([item] { return item().Size; }, size).Key("size");
              ToolButton("remove", v.Close, "Quitar").Style(ui::Style().Size(22, 22).Shrink(0)).OnClick([v, i] {
                if (v.RemoveFile) v.RemoveFile(i);
              });
            })
                .Key(a.ID)
                .ContextMenu([v, i, item](ui::Menu& m) {
                  m.Item("Abrir", [v, i] {
                    if (v.OpenFile) v.OpenFile(i);
                  });
                  m.Item("Copiar nombre", [name = item().Name] { ui::CopyText(name); });
                  m.Separator();
                  m.Item("Quitar", [v, i] {
                    if (v.RemoveFile) v.RemoveFile(i);
                  });
                });
          });
    }).Key("files");
  });
}

}  // namespace ostrel::render
