/*
 * Builds the panel for one person of the open conversation: the strip of people, the identity
 * header and the tabbed profile. Context keeps a shared copy of the props for the nested builders,
 * then lets the Person getter drive the header and the Profile signal drive the part below, so
 * either can change without the other. Picking somebody only calls Choose; the panel moves when
 * Person itself gives another value. An empty address replaces the whole content with a short
 * text.
 */
#include "app/panes/views/context_panel.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "app/common/views/widgets.h"
#include "ui/clipboard.h"
#include "ui/controls/access.h"
#include "ui/controls/buttons.h"
#include "ui/controls/icons.h"
#include "ui/controls/sections.h"

namespace ostrel::render {

namespace {

using ui::Color;
using ui::Pct;
using ui::Role;

// Works byte by byte. The unsigned char parameter matters: std::tolower is undefined for negative
// values, which a plain char can hold for bytes of non-ASCII text.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The people divided into those drawn as chips and those left for the menu. Equality compares both
// lists in order, person by person.
struct Strip {
  std::vector<model::Person> shown, other;
  bool operator==(const Strip&) const = default;
};

// Takes writers in list order while fewer than five are shown, and the presented person whatever
// the count. With writers w1 to w7 and w7 presented, shown is w1 to w5 and w7, and other is w6. A
// presented person who comes early uses one of the five places.
Strip splitPeople(const std::vector<model::Person>& people, const std::string& presented) {
  Strip s;
  const std::string want = lower(presented);
  for (const model::Person& p : people) {
    if ((p.Wrote && s.shown.size() < 5) || lower(p.Email) == want) s.shown.push_back(p);
  }
  // The rest keep their order. The comparison is exact here, unlike the one above, because both
  // sides come from the same list.
  for (const model::Person& p : people) {
    bool taken = std::any_of(s.shown.begin(), s.shown.end(), [&](const model::Person& q) { return q.Email == p.Email; });
    if (!taken) s.other.push_back(p);
  }
  return s;
}

// One style per distinct size, made on first use. The returned reference stays valid as sizes are
// added, since a std::map doesn't move its elements; a vector here would break that.
const ui::Style& mutedText(float size) {
  static std::map<float, ui::Style> styles;
  auto it = styles.find(size);
  if (it == styles.end())
    it = styles.emplace(size, ui::Style().FontSize(size).Color(Color(Role::SecondaryText))).first;
  return it->second;
}

}  // namespace

// Accepts ASCII letters, digits, hyphens and dots: "correo.es" passes, while "a.es/x", "a.es:80"
// and an empty string don't. Bytes from 0x80 up fail before isalnum is asked, so the locale can't
// let them in.
bool PlainDomain(const std::string& domain) {
  if (domain.empty()) return false;
  return std::all_of(domain.begin(), domain.end(), [](unsigned char c) {
    return (c < 0x80 && std::isalnum(c)) || c == '-' || c == '.';
  });
}

void ContextView::contextPeople() const {
  ui::Getter<std::vector<model::Person>> people = People;
  ui::Getter<model::Person> person = Person;
  // The split is worked out once here and the two memos below each take a half, so chips and menu
  // can't disagree about where a person belongs.
  ui::Memo<Strip> strip([people, person] { return splitPeople(people(), person().Email); });
  ui::Memo<std::vector<model::Person>> shown([strip] { return strip.Get().shown; });
  ui::Memo<std::vector<model::Person>> other([strip] { return strip.Get().other; });
  const ContextView* self = this;
  ui::Row(ui::Style().Wrap().Gap(6).Center(), [self, shown, other, person] {
    ui::For<model::Person, std::string>(
        [shown] { return shown.Get(); }, [](const model::Person& p) { return p.Email; },
        [self, person](ui::Getter<model::Person> item, ui::Getter<size_t>) {
          const model::Person p = ui::Untrack(item);
          ui::Element& chip = ui::Clickable(
              AvatarRingStyle, [self, p] { if (self->Avatar) self->Avatar(p, 26); },
              [self, email = p.Email] { if (self->Choose) self->Choose(email); });
          // The ring follows person() by itself, so presenting another person moves it without
          // building the chip anew. Case is ignored, as in splitPeople, or a chip kept for the
          // presented person could lack its ring.
          chip.Key("person-" + p.Email)
              .StyleIf([person, email = p.Email] { return lower(person().Email) == lower(email); }, AvatarRingOnStyle)
              .Label(p.Display)
              .Tooltip(p.Display);
          if (self->PersonMenu) chip.ContextMenu([self, p](ui::Menu& m) { self->PersonMenu(m, p); });
        });
    ui::Show([other] { return !other.Get().empty(); }, [self, other] {
      static const ui::Style more = ui::Style().FontSize(12).Padding(4, 8).Radius(6).Hover(
          ui::Style().Background(Color(Role::Text, 7)));
      // The click action is left empty because OpensMenu attaches the menu to this button.
      ui::Element& b = ui::Clickable(more, [other] {
        ui::Text([other] { return fmt::format("+{}", other.Get().size()); }, ui::Style().Lines(1));
      }, {});
      b.Key("people-more").Tooltip("Más personas de la conversación");
      ui::OpensMenu(b, [self, other](ui::Menu& m) {
        // Peek reads the people as the menu opens, without subscribing to them.
        for (const model::Person& p : other.Peek())
          m.TwoLineItem(p.Display, p.Email, [self, email = p.Email] { if (self->Choose) self->Choose(email); });
      });
    });
  });
}

// p is captured by value throughout, since clicks come long after this call has returned.
void ContextView::contextIdentity(const model::Person& p) const {
  const ContextView* self = this;
  // Texts carry no alignment of their own: each is as wide as its text (at
  // most the column) so the column's centring centres it.
  ui::Column(ui::Style().Gap(8).Center().FullWidth(), [self, p] {
    if (self->Avatar) self->Avatar(p, 64);
    ui::Column(ui::Style().Gap(2).Center().FullWidth(), [self, p] {
      // A person without a name has the address here as well as on the line below.
      ui::Text(p.Name.empty() ? p.Email : p.Name,
               ui::Style().Bold().FontSize(16).Lines(2).MaxWidth(Pct(100)).MinWidth(0))
          .Key("name");
      ui::Text(p.Email, mutedText(12).Then(ui::Style().Lines(1).Ellipsis().MaxWidth(Pct(100)).MinWidth(0).Selectable()))
          .FullTip()
          .Key("address");
      // While no profile is loaded a plain domain already gets its link; if the profile then
      // proves to be a mailing list, the link goes away.
      ui::Show(
          [self, domain = p.Domain] {
            const ProfilePtr prof = self->Profile.Get();
            return PlainDomain(domain) && !(prof && prof->List);
          },
          [self, domain = p.Domain] {
            static const ui::Style link =
                ui::Style().FontSize(12).Lines(1).MinWidth(0).Color(Color(Role::Accent)).Hover(ui::Style().Underline());
            ui::Element& e = ui::Clickable(link, [domain] { ui::Text(domain, ui::Style().Lines(1)); },
                                           [self, url = "https://" + lower(domain)] {
                                             if (self->OpenURL) self->OpenURL(url);
                                           });
            e.Key("domain").Tooltip("https://" + lower(domain));
            ui::Role(e, ui::AccessRole::Link);
          });
    });
    ui::Row(ui::Style().Gap(4), [self, email = p.Email] {
      ToolButton("ctx-write", self->ComposeIcon, "Escribir").OnClick([self, email] {
        if (self->Compose) self->Compose(email);
      });
      ToolButton("ctx-search", self->SearchIcon, "Ver sus correos").OnClick([self, email] {
        if (self->Search) self->Search(email);
      });
      ToolButton("ctx-copy", self->CopyIcon, "Copiar dirección").OnClick([self, email] {
        ui::CopyText(email);
        if (self->Copied) self->Copied();
      });
    });
  }).Key("identity");
}

// An empty profile gets one line of text and no tabs. This differs from a null Profile, which
// Context handles as loading or failed.
void ContextView::contextProfile(const model::Profile& p) const {
  if (p.Empty) {
    ui::Text("No hay más correo con esta persona.", mutedText(13).Then(ui::Style().Padding(16))).Key("empty");
    return;
  }
  const ContextView* self = this;
  // The tab builders and their callbacks can run after p is gone, so they share this copy.
  auto prof = std::make_shared<model::Profile>(p);
  // The order of the tabs is fixed by the numbers used elsewhere: contextRecent sets Tab to 1 for
  // the history and contextFiles sets it to 2 for the files.
  ui::Tabs(Tab,
           {
               {"Resumen", [self, prof] {
                  ui::Scroll(ui::Style().Grow().MinHeight(0), [self, prof] {
                    ui::Column(ui::Style().Padding(12, 16, 16, 16).Gap(16), [self, prof] {
                      // Relation and recent mail are built for every non-empty profile; the other
                      // three sections only when they have something to list, so no title stands
                      // over nothing.
                      self->contextRelation(*prof);
                      self->contextRecent(*prof);
                      if (!prof->Files.empty()) self->contextFiles(*prof);
                      if (!prof->Links.empty()) self->contextLinks(*prof);
                      if (!prof->Colleagues.empty()) self->contextColleagues(*prof);
                    });
                  }).Key("context-summary");
                }},
               {p.HistoryTab, [self, prof] { self->contextHistory(*prof); }},
               {p.FilesTab, [self, prof] { self->contextAllFiles(*prof); }},
           },
           ui::Style().Grow().MinHeight(0), ui::TabStrip::Compact)
      .Key("tabs");
}

ui::Element& Context(const ContextView& v) {
  // The builders hold the props by address: a copy lives as long as the panel.
  auto keep = std::make_shared<const ContextView>(v);
  ui::OnCleanup([keep] {});
  const ContextView* self = keep.get();
  // The panel keeps its width beside the reader; the conversation gives way.
  return ui::Row(ui::Style().Height(Pct(100)).Shrink(0), [self] {
    ui::Divider(true);
    ui::Column(ui::Style().Width(self->Width).Shrink(0).Height(Pct(100)).Background(Color(Role::Surface, 50)), [self] {
      ui::Show(
          [self] { return !self->Person().Email.empty(); },
          [self] {
            ui::Column(ui::Style().Padding(16, 16, 8, 16).Gap(12).Shrink(0), [self] {
              // A strip of one would only repeat the header, so it needs at least two people.
              ui::Show([self] { return self->People && self->People().size() > 1; },
                       [self] { self->contextPeople(); });
              ui::Dynamic<model::Person>(self->Person, [self](const model::Person& p) { self->contextIdentity(p); });
            }).Key("header");
            // A profile at hand wins over both flags: it stays on screen while Loading or Failed
            // is set, and these count only when it is null.
            ui::Dynamic<ProfilePtr>(self->Profile.Reader(), [self](const ProfilePtr& p) {
              if (p) {
                ui::Column(ui::Style().Grow().MinHeight(0), [self, p] { self->contextProfile(*p); }).Key("profile");
                return;
              }
              // The error needs Failed without Loading, so trying again after a failure returns to
              // the spinner. With neither flag set the spinner shows too.
              ui::Show([self] { return self->Failed.Get() && !self->Loading.Get(); },
                       [self] {
                         ui::Text(self->Error, mutedText(13).Then(ui::Style().Padding(16))).Key("error");
                       },
                       [] {
                         ui::Box(ui::Style().Margin(16), [] { ui::Spinner().Label("Cargando perfil"); })
                             .Key("spinner");
                       });
            });
          },
          [] {
            ui::Text("En esta conversación solo estás tú.", mutedText(13).Then(ui::Style().Padding(16)))
                .Key("alone");
          });
    }).Key("context");
  }).Key("context-panel");
}

}  // namespace ostrel::render
