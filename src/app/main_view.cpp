// The main window's content until the main view is built: a title bar and the
// message list over the unified inbox's page.
#include <string>

#include "app/app.h"
#include "app/fixed.h"
#include "app/render/avatar.h"
#include "app/render/list.h"
#include "app/render/mail_views.h"
#include "ui/controls.h"
#include "ui/ui.h"

namespace ostrel::app {

namespace {

// Wraps body in a 24 by 24 outline drawing. currentColor lets the icon follow the colour it is
// drawn in; body goes in unescaped, so it must be valid SVG markup.
ui::Svg lineIcon(const std::string& body) {
  return ui::Svg::FromData(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" )"
                           R"(stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)" +
                           body + "</svg>");
}

// The few drawings the list rows use; the icon set replaces them.
const render::Mail& standInIcons() {
  // Built on first use and kept for the life of the program, so the returned reference stays
  // valid.
  static const render::Mail m = [] {
    render::Mail m;
    ui::Svg dot = lineIcon(R"(<circle cx="12" cy="12" r="3"/>)");
    // These icons share one dot; the chevrons, star and clip below get shapes of their own.
    for (ui::Svg* s : {&m.Reply, &m.ReplyAll, &m.Forward, &m.Archive, &m.Trash, &m.Junk, &m.Printer, &m.Tag,
                       &m.MailOpen, &m.PanelRight, &m.More, &m.Mail, &m.Lock, &m.Image, &m.Download, &m.File,
                       &m.FileImage, &m.FileText, &m.FileArchive})
      *s = dot;
    m.ChevronD = lineIcon(R"(<path d="m6 9 6 6 6-6"/>)");
    m.ChevronR = lineIcon(R"(<path d="m9 18 6-6-6-6"/>)");
    m.Star = lineIcon(
        R"(<polygon points="12 2 15.09 8.26 22 9.27 17 14.14 18.18 21.02 12 17.77 5.82 21.02 7 14.14 2 9.27 8.91 8.26 12 2"/>)");
    m.Clip = lineIcon(
        R"(<path d="m21.44 11.05-9.19 9.19a6 6 0 0 1-8.49-8.49l8.57-8.57A4 4 0 1 1 18 8.84l-8.59 8.57a2 2 0 0 1-2.83-2.83l8.49-8.48"/>)");
    return m;
  }();
  return m;
}

// Gives a single character: the first letter or digit, in upper case. The address is used only
// when the name is empty, so a name such as "***" gives "?" even with an address at hand. The
// bytes are read as unsigned because std::isalnum is undefined for negative values.
std::string initials(const std::string& name, const std::string& address) {
  const std::string& from = name.empty() ? address : name;
  for (unsigned char ch : from)
    if (std::isalnum(ch)) return std::string(1, static_cast<char>(std::toupper(ch)));
  return "?";
}

// The same address keeps its colour while the program runs; std::hash promises no more than that.
// With 8 colours, a hash of 23 picks index 7. The palette must not be empty, as the remainder
// would divide by zero; a colour that cannot be parsed becomes the accent colour.
ui::ColorRef colorFor(const std::string& address) {
  size_t h = std::hash<std::string>{}(address);
  auto rgba = ui::ParseHex(avatarColors[h % avatarColors.size()]);
  return rgba ? ui::Color(*rgba) : ui::Color(ui::Role::Accent);
}

}  // namespace

void App::buildMainView() {
  // The key is read through a getter, so the page follows mailboxKey when it changes.
  auto page = mailQueries.mailbox->Use([this] { return mailboxKey.Get(); });
  ui::Getter<std::vector<model::ListThread>> rows = [page] {
    std::vector<model::ListThread> out;
    // Threads gives the order and Rows the content. A thread without a row is skipped: threads 5,
    // 8, 3 with rows for 5 and 3 give 5, 3.
    const data::Mailbox& m = page.Read();
    out.reserve(m.Threads.size());
    for (const auto& t : m.Threads) {
      auto it = m.Rows.find(t.Latest.ThreadID);
      if (it != m.Rows.end()) out.push_back(it->second);
    }
    return out;
  };
  render::ListActions actions;
  actions.SenderAvatar = [](const std::string& name, const std::string& address) {
    render::AvatarLook look;
    look.Initials = initials(name, address);
    look.Color = colorFor(address);
    render::Avatar([look] { return look; }, 36);
  };
  // These do nothing but are still set, because calling an empty std::function throws.
  actions.AccountAvatar = [](int64_t) {};
  actions.ThreadMenu = [](ui::Menu&, int64_t) {};
  actions.ToggleThread = [](int64_t) {};

  auto selection = std::make_shared<ui::SignalSet<int64_t>>();
  ui::Column(ui::Style().FullSize().Background(ui::Color(ui::Role::Background)), [&] {
    ui::Row(ui::Style().Height(52).Padding(0, 16).AlignItems(ui::Align::Center), [&] {
      ui::Text(std::string("Todas las bandejas de entrada"), ui::Style().FontSize(15).Weight(600).Color(ui::Color(ui::Role::Text)));
    }).Key("title");
    ui::Box(ui::Style().Height(1).Background(ui::Color(ui::Role::Border)));
    // A minimum height of 0 lets this column shrink below its content, as in a CSS flexbox, so the
    // list can scroll inside it.
    ui::Column(ui::Style().Grow().MinHeight(0), [&] {
      render::MailboxResults([page] { page.Refresh(); }, [&] {
        render::ListOptions<model::ListThread, int64_t> o;
        o.Selection = *selection;
        o.Empty = [page] {
          // The text stays blank while the page loads, so "No hay mensajes" does not flash up
          // before the first messages arrive.
          bool none = !page.Loading() && page.Value().Threads.empty();
          return std::string(none ? "No hay mensajes" : "");
        };
        o.RowLabel = [](const model::ListThread& t) { return t.Message.Name + ", " + t.Message.Subject; };
        render::MailList<model::ListThread, int64_t>(
            rows, [](const model::ListThread& t) { return t.ID; },
            [actions](const ui::ListRow<int64_t>& r, ui::Getter<model::ListThread> t) {
              // Rebuilds the row's content when its thread changes; the key made from the row's ID
              // keeps its identity across that.
              ui::Dynamic<model::ListThread>(t, [&r, actions](const model::ListThread& thread) {
                standInIcons()
                    .ThreadRow(thread, {}, r.SelectedReader(), false, actions)
                    .Key("row-" + std::to_string(r.Key()));
              });
            },
            [](const model::ListThread&) { return false; }, o)
            .Key("list");
      });
    });
  });
}

}  // namespace ostrel::app
