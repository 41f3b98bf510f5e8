/*
 * Builds the sections of the summary tab from a profile already loaded: relation and activity,
 * recent mail, files, links and colleagues. Each section goes through contextSection. Builders
 * that run within the call capture by reference, while clicks, menus and reactive getters capture
 * copies or the long-lived props pointer. Long lists are cut to six, with a button that either
 * switches the shared Tab signal or sets AllLinks.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "app/common/views/widgets.h"
#include "app/panes/views/context_panel.h"
#include "ui/clipboard.h"
#include "ui/controls/buttons.h"

namespace ostrel::render {

namespace {

using ui::Color;
using ui::Role;

// Rows of the summary reach into the section's side padding.
const ui::Style& summaryMargin() {
  // The summary pads its sides by 16, so a row with this margin starts 8 from the panel's edge
  // while its section title stays at 16.
  static const ui::Style s = ui::Style().Margin(0, -8);
  return s;
}

const ui::Style& small12() {
  static const ui::Style s = ui::Style().FontSize(12);
  return s;
}

// Sizes are rounded to three fixed styles: up to 10 gives 10, up to 12 gives 12 and anything
// larger gives 13. Another size needs its own static here, because the caller receives a
// reference.
const ui::Style& muted(float size) {
  static const ui::Style s10 = ui::Style().FontSize(10).Color(Color(Role::SecondaryText));
  static const ui::Style s12 = ui::Style().FontSize(12).Color(Color(Role::SecondaryText));
  static const ui::Style s13 = ui::Style().FontSize(13).Color(Color(Role::SecondaryText));
  if (size <= 10) return s10;
  return size <= 12 ? s12 : s13;
}

const ui::Style& oneLine13() {
  static const ui::Style s = ui::Style().FontSize(13).Lines(1).Ellipsis().FullWidth().MinWidth(0);
  return s;
}

}  // namespace

bool OpensOutside(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme == "http" || scheme == "https";
}

// False only for the conversation already in the reader. Without a Thread getter nothing counts as
// open, so every conversation can be opened.
bool ContextView::opensThread(int64_t id) const { return !Thread || Thread() != id; }

// title and body are captured by reference, so they may be used only while the section is being
// built. Whatever a body leaves behind for later, such as a click action, must hold its own
// values.
ui::Element& contextSection(const std::string& title, const ui::Builder& body) {
  return ui::Column(ui::Style().Gap(8).FullWidth(), [&] {
    ui::Text(title, ui::Style().FontSize(11).Bold().Color(Color(Role::SecondaryText))).Key("title");
    if (body) body();
  });
}

// The label takes the spare width, which pushes the value to the right end.
ui::Element& contextStat(const std::string& label, const std::string& value) {
  return ui::Row(ui::Style().Gap(8).FullWidth(), [&] {
    ui::Text(label, muted(13).Then(ui::Style().Grow())).Key("label");
    ui::Text(value, ui::Style().FontSize(13).Lines(1)).Key("value");
  });
}

// One bar per entry of Activity, aligned at the bottom. Heights come ready from the profile and
// aren't scaled here, in a row 36 high.
ui::Element& activityChart(const model::Profile& p) {
  return ui::Column(ui::Style().Gap(4).FullWidth(), [&] {
    ui::Row(ui::Style().Height(36).Gap(3).FullWidth().AlignItems(ui::Align::End), [&] {
      for (size_t i = 0; i < p.Activity.size(); ++i) {
        const model::ContactBar& b = p.Activity[i];
        // A zero basis with equal growth makes the bars equally wide. In the default panel of 300,
        // less 16 at each side, 268 remain; eleven gaps of 3 take 33, leaving twelve bars about
        // 19.6 each.
        ui::Box(ui::Style()
                    .Grow()
                    .Basis(0)
                    .MinWidth(0)
                    .Height(b.Height)
                    .Radius(2)
                    .Background(b.Empty ? Color(Role::Text, 12) : Color(Role::Accent)))
            .Key("bar-" + std::to_string(i))
            .Tooltip(b.Tooltip);
      }
    }).Key("bars");
    // The two growing boxes share the spare width, which keeps the caption between the first month
    // and the last.
    ui::Row(ui::Style().FullWidth(), [&] {
      ui::Text(p.FirstMonth, muted(10)).Key("first");
      ui::Box(ui::Style().Grow());
      ui::Text("últimos 12 meses", muted(10));
      ui::Box(ui::Style().Grow());
      ui::Text(p.LastMonth, muted(10)).Key("last");
    });
  }).Key("activity");
}

// A mailing list and a person share the figures and the chart but differ around them: only a
// person has the "via" line, and only a list has the unsubscribe part.
void ContextView::contextRelation(const model::Profile& p) const {
  const ContextView* self = this;
  contextSection(p.List ? "LISTA DE CORREO" : "RELACIÓN", [&] {
    for (size_t i = 0; i < p.Stats.size(); ++i)
      contextStat(p.Stats[i].Label, p.Stats[i].Value).Key("stat-" + std::to_string(i));
    // Whether there is a Via getter is checked once; whether its text is empty is followed
    // afterwards, so the line can appear or go without a new profile.
    if (!p.List && Via) {
      ui::Show([self] { return !self->Via().empty(); }, [self] {
        ui::Text(self->Via, muted(12).Then(ui::Style().Lines(3).FullWidth().MinWidth(0))).Key("via");
      });
    }
    activityChart(p);
    if (p.List) {
      // Exactly one of the two shows: the button when CanUnsubscribe says so, otherwise the hint,
      // which also covers an absent getter.
      ui::Show([self] { return self->CanUnsubscribe && self->CanUnsubscribe(); },
               [self] {
                 ui::Button("Darse de baja…", [self] { if (self->Unsubscribe) self->Unsubscribe(); })
                     .Key("unsubscribe");
               },
               [] { ui::Text("Abre uno de sus correos para darte de baja.", muted(12)).Key("unsubscribe-hint"); });
    }
  }).Key("relation");
}

void ContextView::contextRecent(const model::Profile& p) const {
  const ContextView* self = this;
  contextSection("ÚLTIMOS CORREOS", [&] {
    ui::Button("Ver por día", [self, email = p.Person.Email] { if (self->OpenDays) self->OpenDays(email); })
        .Key("days");
    for (const model::ContactThread& t : p.Recent) {
      ui::Element& row = ui::Clickable(PanelItemStyle.Then(summaryMargin()), [&] {
        ui::Text(t.Title, oneLine13()).FullTip().Key("title");
        ui::Text(t.Recent, CaptionStyle.Then(ui::Style().FullWidth())).Key("recent");
      }, [self, id = t.ID] {
        // opensThread is asked at the click, so a row does nothing while its conversation is the
        // open one and works again once the reader moves on.
        if (self->OpenThread && self->opensThread(id)) self->OpenThread(id);
      });
      // The mark of the current row follows Thread by itself; without that getter no row is
      // marked.
      row.Key("recent-" + std::to_string(t.ID))
          .StyleIf([self, id = t.ID] { return self->Thread && self->Thread() == id; }, PanelItemCurrentStyle)
          .Label(t.Subject)
          .Tooltip(t.Subject);
      if (ThreadMenu) row.ContextMenu([self, id = t.ID, s = t.Subject](ui::Menu& m) { self->ThreadMenu(m, id, s); });
    }
    // Switches to the history tab of the same profile instead of lengthening this list.
    ui::Show([self] { return self->HasMoreHistory && self->HasMoreHistory(); }, [self] {
      ui::Button("Ver todo el historial", [self] { self->Tab.Set(1); }, ui::ButtonKind::Standard, small12())
          .Key("all-history");
    });
  }).Key("recent");
}

// The summary uses the compact form, with the size at the end; the full form puts the date line
// below the name. Either way the actions pass f.Index, the number the profile gave the file, not
// its place in the list being drawn.
void ContextView::contextFile(bool full, const model::ContactFile& f) const {
  const ContextView* self = this;
  // Without a FileKind callback the row has an empty icon in the secondary colour.
  FileLook look = FileKind ? FileKind(f.Name, f.ContentType) : FileLook{{}, Color(Role::SecondaryText)};
  const ui::Style style = full ? PanelRowStyle : PanelRowStyle.Then(summaryMargin());
  ui::Element& row = ui::Clickable(style, [&] {
    ui::Icon(look.Icon, ui::Style().Size(16, 16).Shrink(0).Color(look.Color));
    ui::Column(ui::Style().Grow().MinWidth(0), [&] {
      // The ellipsis goes in the middle so that the end of a long name, with its extension, stays
      // readable.
      ui::Text(f.Name, ui::Style().FontSize(13).Lines(1).FullWidth().MinWidth(0).MiddleEllipsis())
          .FullTip()
          .Key("name");
      if (full) ui::Text(f.Dated, CaptionStyle.Then(ui::Style().FullWidth())).Key("dated");
    });
    if (!full) ui::Text(f.Size, CaptionStyle.Then(ui::Style().Shrink(0))).Key("size");
  }, [self, i = f.Index] { if (self->OpenFile) self->OpenFile(i); });
  row.Key(f.Key).Label(f.Name).Tooltip(f.Name + "\n" + f.Subject);
  if (FileMenu) row.ContextMenu([self, i = f.Index](ui::Menu& m) { self->FileMenu(m, i); });
}

void ContextView::contextFiles(const model::Profile& p) const {
  const ContextView* self = this;
  contextSection("ARCHIVOS QUE TE HA ENVIADO", [&] {
    // Six files give six rows and no button; seven give six rows and "Ver los 7 archivos", which
    // opens the files tab.
    const size_t n = std::min<size_t>(6, p.Files.size());
    for (size_t i = 0; i < n; ++i) contextFile(false, p.Files[i]);
    if (p.Files.size() > 6) {
      ui::Button(fmt::format("Ver los {} archivos", p.Files.size()), [self] { self->Tab.Set(2); },
                 ui::ButtonKind::Standard, small12())
          .Key("all-files");
    }
  }).Key("files");
}

void ContextView::contextLink(const model::ContactLink& l) const {
  const ContextView* self = this;
  // Decided once and used twice, so the row and its menu agree: a link that may not open is a
  // plain box, and its menu entry gets false.
  const bool opens = OpensOutside(l.URL);
  auto content = [&] {
    ui::Icon(LinkIcon, ui::Style().Size(14, 14).Shrink(0).Color(Color(Role::SecondaryText)));
    ui::Column(ui::Style().Grow().MinWidth(0), [&] {
      ui::Text(l.Title, oneLine13()).FullTip().Key("title");
      ui::Text(l.Detail, CaptionStyle.Then(ui::Style().Ellipsis().FullWidth().MinWidth(0))).Key("detail");
    });
  };
  const ui::Style style = PanelRowStyle.Then(summaryMargin());
  // Links come from received mail: only web addresses open outside.
  ui::Element& row = opens ? ui::Clickable(style, content, [self, url = l.URL] {
    if (self->OpenURL) self->OpenURL(url);
  })
                           : ui::Box(style, content);
  row.Key("link-" + l.URL).Label(l.Title).Tooltip(l.Tooltip);
  // The menu is built later, so it takes the whole link by value. Copying and opening the mail are
  // offered whatever the scheme.
  row.ContextMenu([self, l, opens](ui::Menu& m) {
    m.Item("Abrir enlace", [self, url = l.URL] { if (self->OpenURL) self->OpenURL(url); }, {}, opens);
    m.Item("Copiar enlace", [url = l.URL] { ui::CopyText(url); });
    m.Item("Abrir el correo", [self, id = l.ThreadID] { if (self->OpenThread) self->OpenThread(id); });
  });
}

void ContextView::contextLinks(const model::Profile& p) const {
  const ContextView* self = this;
  // The memo and the button outlive this call, so they share a copy of the links instead of
  // referring to p.
  auto links = std::make_shared<const std::vector<model::ContactLink>>(p.Links);
  ui::Signal<bool> all = AllLinks;
  // With nine links this gives the first six until AllLinks is set, then all nine. The size test
  // also keeps begin() + 6 within the list.
  ui::Memo<std::vector<model::ContactLink>> visible([links, all] {
    if (all.Get() || links->size() <= 6) return *links;
    return std::vector<model::ContactLink>(links->begin(), links->begin() + 6);
  });
  contextSection("ENLACES QUE TE HA ENVIADO", [&] {
    // Rows are keyed by URL, so the first six keep their keys when the rest are added.
    ui::For<model::ContactLink, std::string>(
        [visible] { return visible.Get(); }, [](const model::ContactLink& l) { return l.URL; },
        [self](ui::Getter<model::ContactLink> item, ui::Getter<size_t>) { self->contextLink(ui::Untrack(item)); });
    // The button goes once AllLinks is set, and nothing here sets it back. Its label counts all
    // the links, not just the hidden ones.
    ui::Show([all, links] { return !all.Get() && links->size() > 6; }, [all, links] {
      ui::Button(fmt::format("Ver los {} enlaces", links->size()), [all] { all.Set(true); },
                 ui::ButtonKind::Standard, small12())
          .Key("all-links");
    });
  }).Key("links");
}

// Picking a colleague calls Choose, as the chips of the people strip do, so the panel turns to
// that person. The menu copies the person because the profile may be gone by the time it opens.
void ContextView::contextColleagues(const model::Profile& p) const {
  const ContextView* self = this;
  contextSection(p.ColleaguesTitle, [&] {
    for (const model::Person& c : p.Colleagues) {
      ui::Element& row = ui::Clickable(PanelRowStyle.Then(summaryMargin()), [&] {
        if (Avatar) Avatar(c, 22);
        ui::Text(c.Display, ui::Style().FontSize(13).Lines(1).Ellipsis().Grow().MinWidth(0)).FullTip().Key("name");
      }, [self, email = c.Email] { if (self->Choose) self->Choose(email); });
      row.Key("colleague-" + c.Email).Label(c.Display).Tooltip(c.Email);
      if (PersonMenu) row.ContextMenu([self, c](ui::Menu& m) { self->PersonMenu(m, c); });
    }
  }).Key("colleagues");
}

}  // namespace ostrel::render
