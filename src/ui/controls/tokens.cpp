/*
 * Builds two text inputs with a suggestion popover. In both, a Memo holds the suggestions and an
 * Effect opens the popover while there is text, a non-empty list and no dismissal. A click and
 * Enter end in the same function, add for tokens and pick for plain text. The Suggest signals are
 * copied into the closures and shared through them, so the key handler, the rows and the effect
 * act on one highlight. Keys go to listKeys first, and what it leaves gets the field's own
 * meaning.
 */
#include "ui/controls/tokens.h"

#include <QPointer>
#include <QWidget>

#include <algorithm>

#include "base/strings.h"
#include "ui/controls/buttons.h"
#include "ui/controls/overlays.h"

namespace ostrel::ui {

namespace {

const char* kCloseSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M4 4l8 8M12 4l-8 8" fill="none" stroke="#000" stroke-width="1.6" stroke-linecap="round"/></svg>)";

// State of a suggestion list: the highlight and whether Escape closed it.
struct Suggest {
  // -1 is no highlight; other values index the current list.
  Signal<int> highlight{-1};
  Signal<bool> dismissed{false};
  // Derived: each field's effect writes it, the popover and listKeys read it.
  Signal<bool> open{false};
};

// The rows are built from the list alone. Each compares its own index with the highlight through
// StyleIf, so moving the highlight restyles rows and leaves the list as it is.
void suggestionList(Getter<std::vector<std::string>> items, Suggest st, std::function<void(const std::string&)> pick) {
  static const Style row = Style().Row().Center().Padding(5, 8).Radius(6).FontSize(13)
                               .Hover(Style().Background(Color(Role::Text, 6)));
  static const Style lit = Style().Background(Color(Role::Accent, 14));
  Dynamic<std::vector<std::string>>(std::move(items), [st, pick](const std::vector<std::string>& list) {
    for (size_t i = 0; i < list.size(); ++i) {
      int at = static_cast<int>(i);
      std::string v = list[i];
      Element& e = Clickable(row, [&] { Text(v, Style().Lines(1).Ellipsis().MinWidth(0)).FullTip(); },
                             [pick, v] { pick(v); });
      e.Key("suggestion-" + std::to_string(i));
      e.StyleIf([st, at] { return st.highlight.Get() == at; }, lit);
      // Entries take no focus: the text being typed keeps it.
      e.setFocusPolicy(Qt::NoFocus);
    }
  });
}

// Up, Down, Enter and Escape over a list; returns true when the key was used.
bool listKeys(const KeyPress& k, const std::vector<std::string>& list, const Suggest& st,
              const std::function<void(const std::string&)>& pick) {
  // With a modifier held, or the list closed or empty, the key is left to the field. This also
  // keeps n above zero for the wrapping below.
  if (k.mods != 0 || !st.open.Peek() || list.empty()) return false;
  int n = static_cast<int>(list.size());
  int h = st.highlight.Peek();
  switch (k.key) {
    case kKeyDown:
      // Both directions wrap, and -1 enters from either end: with 3 entries Down goes -1, 0, 1, 2,
      // 0 and Up goes -1, 2, 1, 0, 2.
      st.highlight.Set(h + 1 >= n ? 0 : h + 1);
      return true;
    case kKeyUp:
      st.highlight.Set(h <= 0 ? n - 1 : h - 1);
      return true;
    case kKeyEscape:
      st.dismissed.Set(true);
      return true;
    case kKeyEnter:
      // Fails without a highlight and for one left beyond a list that has since shrunk. The false
      // answer hands Enter back to the caller, where the token field adds the typed text instead.
      if (h >= 0 && h < n) {
        pick(list[static_cast<size_t>(h)]);
        return true;
      }
      return false;
    default:
      return false;
  }
}

void focusEditor(Element* input) {
  if (!input) return;
  if (QWidget* w = EditorOf(*input)) w->setFocus(Qt::OtherFocusReason);
}

}  // namespace

Element& TokenField(TokenFieldProps p, const ui::Style& s) {
  static const Style field = Style().Row().Wrap().Center().Gap(4).Padding(3, 6).Radius(6)
                                 .Border(1, Color(Role::Border)).Background(Color(Role::Surface)).MinHeight(30);
  static const Style chip = Style().Row().Center().Gap(2).Padding(1, 2, 1, 8).Radius(10)
                                .Background(Color(Role::Accent, 12)).FontSize(13);
  static const Svg close = Svg::FromData(kCloseSvg);
  Suggest st;
  Memo<std::vector<std::string>> list(p.suggestions ? p.suggestions : Getter<std::vector<std::string>>([] {
    return std::vector<std::string>{};
  }));
  // The closures below are made before the input exists, so they share this slot, filled once
  // TextInput returns. The QPointer reads null after the element is deleted, and focusEditor then
  // does nothing.
  auto input = std::make_shared<QPointer<Element>>();
  Signal<std::vector<std::string>> tokens = p.tokens;
  Signal<std::string> query = p.query;
  // Takes picked suggestions and typed text alike. The trimmed copy comes first, as raw may refer
  // to the query about to be cleared. The query is emptied before the checks, so a blank or a
  // duplicate also clears the input: with "ana" present, " ana " adds nothing.
  auto add = [tokens, query, st, input](const std::string& raw) {
    std::string t(base::TrimSpace(raw));
    Batch([&] {
      query.Set("");
      st.highlight.Set(-1);
      if (t.empty()) return;
      const auto& cur = tokens.Peek();
      if (std::find(cur.begin(), cur.end(), t) != cur.end()) return;
      tokens.Update([&](std::vector<std::string>& v) { v.push_back(t); });
    });
    focusEditor(input->data());
  };
  Element& e = Box(field, [&] {
    Dynamic<std::vector<std::string>>(tokens.Reader(), [tokens](const std::vector<std::string>& v) {
      for (size_t i = 0; i < v.size(); ++i) {
        Row(chip, [&] {
          Text(v[i], Style().Lines(1).Ellipsis().MinWidth(0).MaxWidth(220)).FullTip().Key("text");
          IconButton(close, "Quitar " + v[i], [tokens, i] {
            tokens.Update([i](std::vector<std::string>& all) {
              // The index dates from when the chip was built, so it is checked against the list as
              // it is at the click.
              if (i < all.size()) all.erase(all.begin() + static_cast<long>(i));
            });
          }, Style().Size(18, 18).Radius(9)).Key("remove");
        }).Key("token-" + std::to_string(i));
      }
    });
    InputOptions o;
    o.placeholder = p.placeholder;
    o.label = p.label;
    o.frameless = true;
    o.onChange = [st](const std::string&) {
      Batch([&] {
        st.dismissed.Set(false);
        st.highlight.Set(-1);
      });
    };
    o.onKey = [list, st, add, tokens, query](const KeyPress& k) {
      if (listKeys(k, list.Peek(), st, add)) return true;
      bool separator = k.mods == 0 && (k.key == kKeyEnter || k.key == kKeyTab || k.text == "," || k.text == ";");
      if (separator) {
        // Only Tab is let through on an empty query; Enter is still consumed there, and add then
        // adds nothing.
        if (query.Peek().empty() && k.key == kKeyTab) return false;  // Tab moves on
        add(query.Peek());
        return true;
      }
      // Backspace edits the text until none is left and only then eats tokens from the end. The
      // last test matters because pop_back on an empty vector is undefined.
      if (k.key == kKeyBackspace && k.mods == 0 && query.Peek().empty() && !tokens.Peek().empty()) {
        tokens.Update([](std::vector<std::string>& v) { v.pop_back(); });
        return true;
      }
      return false;
    };
    NativeElement& in = TextInput(query, o, Style().Grow().Basis(80).MinWidth(80));
    in.Key("input");
    *input = &in;
  });
  Effect([st, list, query] {
    bool show = !query.Get().empty() && !list.Get().empty() && !st.dismissed.Get();
    st.open.Set(show);
  });
  PopoverOptions po;
  po.key = "suggestions";
  po.matchAnchorWidth = true;
  Popover(e, st.open, [list, st, add] { suggestionList(list.Reader(), st, add); }, po);
  e.Style(s);
  return e;
}

NativeElement& Autocomplete(AutocompleteProps p, const ui::Style& s) {
  Suggest st;
  Memo<std::vector<std::string>> list(p.suggestions ? p.suggestions : Getter<std::vector<std::string>>([] {
    return std::vector<std::string>{};
  }));
  Signal<std::string> text = p.text;
  auto input = std::make_shared<QPointer<Element>>();
  auto onChange = p.input.onChange;
  // The text is non-empty after a pick and may still have suggestions, so dismissed is set in the
  // same batch; otherwise the effect would open the list again. The caller's onChange runs after
  // the batch and sees the signals settled.
  auto pick = [text, st, onChange, input](const std::string& v) {
    Batch([&] {
      text.Set(v);
      st.highlight.Set(-1);
      st.dismissed.Set(true);
    });
    if (onChange) onChange(v);
    focusEditor(input->data());
  };
  InputOptions o = p.input;
  o.onChange = [st, onChange](const std::string& v) {
    Batch([&] {
      st.dismissed.Set(false);
      st.highlight.Set(-1);
    });
    if (onChange) onChange(v);
  };
  auto userKey = p.input.onKey;
  // The caller's onKey gets just the keys the list did not use. With no highlight Enter is among
  // them, and a false answer leaves it to the input.
  o.onKey = [list, st, pick, userKey](const KeyPress& k) {
    if (listKeys(k, list.Peek(), st, pick)) return true;
    return userKey && userKey(k);
  };
  NativeElement& e = TextInput(text, o, s);
  *input = &e;
  Effect([st, list, text] { st.open.Set(!text.Get().empty() && !list.Get().empty() && !st.dismissed.Get()); });
  PopoverOptions po;
  po.key = "suggestions";
  po.matchAnchorWidth = true;
  Popover(e, st.open, [list, st, pick] { suggestionList(list.Reader(), st, pick); }, po);
  return e;
}

}  // namespace ostrel::ui
