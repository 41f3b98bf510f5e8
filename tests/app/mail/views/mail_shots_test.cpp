// The message list drawn to PNG files in light and dark for a person to look
// at: date groups (one folded), a selected conversation, an expanded one
// with its messages, tags, search highlights and avatars.
#include <gtest/gtest.h>

#include <QDir>
#include <string>
#include <variant>
#include <vector>

#include "app/accounts/views/avatar.h"
#include "app/common/views/mail_drawn_icons.h"
#include "app/common/views/shots.h"
#include "app/mail/views/mail_views.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"

#ifndef OSTREL_RENDER_SHOT_DIR
#define OSTREL_RENDER_SHOT_DIR "."
#endif

namespace ostrel::render {
namespace {

// One row of the list as the application would hold it.
struct Row {
  // Identifies the row for the list and for the selection, so it must be unique across headers,
  // conversations and messages.
  std::string key;
  // The alternative held decides how the row is drawn: a string is the title of a header, the
  // others are a conversation and a single message.
  std::variant<std::string, model::ListThread, model::ListMessage> what;
  int count = 0;  // of a header
  bool folded = false;
  bool open = false;
  // Used by conversations only. When empty, the row shows its normal preview.
  std::vector<model::MatchSpan> spans;
  bool operator==(const Row&) const = default;
};

// The account follows from the id: odd ids get account 2 and even ids account 1, so both account
// avatars appear in the picture.
model::ListThread conv(int64_t id, std::string name, std::string subject, std::string preview, std::string time,
                       int count) {
  model::ListThread t;
  t.ID = id;
  t.AccountID = id % 2 + 1;
  t.Count = count;
  t.Message = {.Name = name,
               .AvatarName = name,
               .AvatarAddress = "x@example.org",
               .Subject = subject,
               .Preview = preview,
               .Time = time};
  return t;
}

std::vector<Row> rows() {
  std::vector<Row> v;
  // The count is typed in, not worked out from the rows below. It becomes visible only when the
  // header is folded.
  v.push_back({"g-today", std::string("Hoy"), 4});
  model::ListThread a = conv(1, "Ana Pérez", "Presupuesto del proyecto de renovación de la oficina",
                             "Te mando las cifras revisadas con los cambios que comentamos", "10:42", 3);
  a.Message.Unread = true;
  a.Message.Flagged = true;
  a.Tags = {{"Trabajo", "#2f855a"}, {"Urgente", "#c53030"}};
  // The last value marks the conversation as open. That alone does not bring in its messages: they
  // are entries of their own and have to follow it directly, as m11 and m12 do.
  v.push_back({"t1", a, 0, false, true});
  v.push_back({"m11", model::ListMessage{.Name = "Luis Martín",
                                         .Preview = "¿Podemos revisar la partida de muebles?",
                                         .Time = "09:15",
                                         .Unread = true}});
  v.push_back(
      {"m12", model::ListMessage{
                  .Name = "Ana Pérez", .Preview = "Adjunto la primera versión", .Time = "ayer", .Attachments = true}});
  model::ListThread b = conv(2, "Equipo de soporte", "Tu solicitud #4821 se ha resuelto",
                             "Hemos cerrado la incidencia del presupuesto de la factura", "09:03", 1);
  // The spans are drawn instead of the preview, so this text begins with its own ellipsis where
  // the sentence was cut.
  v.push_back({"t2",
               b,
               0,
               false,
               false,
               {{"…cerrado la incidencia del ", false}, {"presupuesto", true}, {" de la factura", false}}});
  model::ListThread c = conv(3, "Lucía Gómez", "Fotos del viaje", "Aquí tienes las fotos de Lisboa", "08:20", 2);
  c.Message.Attachments = true;
  // The second colour is a word that cannot be parsed, so the picture also shows the fallback
  // chip. This row is the one selected in the test, which puts tags, clip and highlight on the
  // accent background.
  c.Tags = {{"Personal", "#6b46c1"}, {"Sin color", "rojo"}};
  v.push_back({"t3", c, 0, false, false, {{"Aquí tienes el ", false}, {"presupuesto", true}, {" del hotel", false}}});
  model::ListThread d =
      conv(4, "Boletín semanal", "Novedades de diciembre", "Cinco artículos que no te puedes perder", "07:00", 1);
  v.push_back({"t4", d});
  // A folded group is simply a header with no rows after it. The data has to leave them out,
  // because the list does not hide them.
  v.push_back({"g-yesterday", std::string("Ayer"), 12, true});
  v.push_back({"g-week", std::string("Esta semana"), 2});
  model::ListThread e =
      conv(5, "Carlos Ruiz", "Re: Reunión del jueves", "Perfecto, nos vemos a las diez", "lun 16:10", 5);
  v.push_back({"t5", e});
  return v;
}

void listPage(Mail& m, ui::Signal<std::vector<Row>>& items, ui::SignalSet<std::string>& selection) {
  ui::Column(ui::Style().FullSize().Background(ui::Color(ui::Role::Surface)), [&] {
    MailboxResults(
        [] {},
        [&] {
          MailList<Row, std::string>(
              items.Reader(), [](const Row& r) { return r.key; },
              [&m](const ui::ListRow<std::string>& lr, ui::Getter<Row> item) {
                // A copy of the row. title and t below point into it, so they are valid only
                // inside this function, and the lambdas for the avatars take what they need by
                // value.
                const Row r = item();
                if (auto* title = std::get_if<std::string>(&r.what)) {
                  m.GroupHeader(*title, r.count, r.folded, {});
                } else if (auto* t = std::get_if<model::ListThread>(&r.what)) {
                  ListActions a{
                      .SenderAvatar =
                          [](const std::string& name, const std::string&) {
                            // Takes the first letter of the first and second words: "Ana Pérez"
                            // gives "AP" and "Equipo de soporte" gives "Ed". substr counts bytes,
                            // so this suits names whose first two words start with a plain ASCII
                            // letter, as those of the conversations here do. A name without a
                            // space gives one letter.
                            std::string initials = name.substr(0, 1);
                            if (auto sp = name.find(' '); sp != std::string::npos) initials += name.substr(sp + 1, 1);
                            Avatar([initials] { return AvatarLook{.Initials = initials, .Color = ui::Hex("#3b82f6")}; },
                                   32);
                          },
                      .AccountAvatar =
                          [](int64_t id) {
                            Avatar(
                                [id] {
                                  return AvatarLook{.Initials = id == 1 ? "T" : "P",
                                                    .Color = ui::Hex(id == 1 ? "#0f766e" : "#b45309")};
                                },
                                14);
                          }};
                  m.ThreadRow(*t, r.spans, lr.SelectedReader(), r.open, a);
                } else {
                  // std::get cannot throw here, since the two other alternatives were ruled out
                  // above.
                  m.MessageRow(std::get<model::ListMessage>(r.what), lr.SelectedReader(), {});
                }
              },
              [](const Row& r) { return std::holds_alternative<std::string>(r.what); },
              {.Selection = selection, .RowLabel = [](const Row& r) { return r.key; }});
        });
  });
}

TEST(MailShots, ListInLightAndDark) {
  InBothThemes([&](ui::Harness& h, const std::string& dir, const std::string& mode) {
    SCOPED_TRACE(mode);
    // Everything is made inside the callback, so each theme starts with fresh state and nothing
    // drawn in the first run carries over.
    Mail m = testing::DrawnIcons();
    ui::Signal<std::vector<Row>> items{rows()};
    ui::SignalSet<std::string> selection;
    selection.Assign({"t3"});
    h.Mount([&] { listPage(m, items, selection); }, QSize(420, 720));
    // Checks only that the picture could be taken; how it looks is left to a person. The mode in
    // the name keeps the second theme from overwriting the first.
    EXPECT_TRUE(h.Screenshot(dir + "/mail-list-" + mode + ".png"));
  });
}

}  // namespace
}  // namespace ostrel::render
