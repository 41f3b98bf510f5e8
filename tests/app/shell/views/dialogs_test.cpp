/*
 * Draws the tag, outbox, account, folder and filter dialogs in a ui::Harness, with no app behind
 * them. Small structs hold the signals a dialog works on and a ui::Calls log for its callbacks;
 * tests click, type and press by key path, then compare the signals, the drawn tree and the log.
 * The dialogs only report through callbacks, so closing or saving is up to the owner of the state.
 * After setting a signal directly, a test lets the harness run, mostly with Flush, before it reads
 * the tree. The last test saves pictures in both themes.
 */
#include "app/shell/views/dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/common/views/shots.h"
#include "ui/controls/choice.h"
#include "ui/controls/inputs.h"
#include "ui/controls/overlays.h"
#include "ui/testing/harness.h"

namespace ostrel::render {
namespace {

const ui::Svg kClose = ui::Svg::FromData(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M3 3l10 10M13 3L3 13" stroke="#000" stroke-width="2"/></svg>)");

// Eight colours. The default of Tag, "#0090ff", is one of them, so a new dialog starts with a
// marked swatch.
const std::vector<std::string> kPalette = {"#e5484d", "#f76b15", "#ffc53d", "#46a758",
                                           "#12a594", "#0090ff", "#8e4ec6", "#8d8d8d"};

// State behind one TagDialog. The dialog writes straight into name and colour as the user types
// and picks, while its two buttons only leave "cancel" or "save" in calls.
struct Tag {
  ui::Signal<std::string> name{std::string()};
  ui::Signal<std::string> colour{std::string("#0090ff")};
  std::vector<std::string> colours = kPalette;
  ui::Calls calls;
  void Build() { TagDialog(name, colour, colours, calls.Fn("cancel"), calls.Fn("save")); }
};

// A swatch with no border width set reads as 0, the same as one whose width is zero.
float border(ui::Harness& h, const std::string& colour) { return h.Style("swatches/" + colour).borderWidth.value_or(0); }

TEST(TagDialog, SaveNeedsANameThatIsNotBlank) {
  ui::Harness h;
  Tag t;
  h.Mount([&] { t.Build(); });
  EXPECT_EQ(h.Focused(), "name");
  h.Type("name", "   ");
  // The blanks are kept as typed; only the check for Save disregards them.
  EXPECT_EQ(t.name.Peek(), "   ");
  EXPECT_FALSE(h.Enabled("footer/save"));
  // Type adds to what is there, so the name is now three spaces and an "a", which is no longer
  // blank.
  h.Type("name", "a");
  EXPECT_TRUE(h.Enabled("footer/save"));
  h.Click("footer/save");
  // Save does not take the dialog down, so Cancel can still be clicked after it.
  h.Click("footer/cancel");
  EXPECT_EQ(t.calls.Log(), (std::vector<std::string>{"save", "cancel"}));
}

TEST(TagDialog, TheBorderMarksTheChosenColourExactly) {
  ui::Harness h;
  Tag t;
  t.colours.push_back("not a colour");  // drawn, never fatal
  h.Mount([&] { t.Build(); });
  // The eight palette colours and the invalid one, which gets a swatch like the others.
  EXPECT_EQ(h.ChildKeys("swatches").size(), 9u);
  EXPECT_EQ(h.AccessibleName("swatches/#46a758"), "#46a758");
  EXPECT_EQ(h.Rect("swatches/#46a758").w, 24);
  EXPECT_EQ(border(h, "#0090ff"), 3);
  EXPECT_EQ(border(h, "#46a758"), 0);
  // A click stores the swatch's own text in the signal, and the border moves because it follows
  // the signal.
  h.Click("swatches/#46a758");
  EXPECT_EQ(t.colour.Peek(), "#46a758");
  EXPECT_EQ(border(h, "#46a758"), 3);
  EXPECT_EQ(border(h, "#0090ff"), 0);
  // The match is by text: another spelling of an offered colour marks none.
  t.colour.Set("#46A758");
  h.Flush();
  for (const std::string& c : kPalette) EXPECT_EQ(border(h, c), 0) << c;
}

// State behind one Outbox. An action is logged as "act:" with the row's ID and the action's
// number, so sending row 15 reads "act:15,1".
struct Box {
  ui::Signal<std::vector<OutboxRow>> rows;
  ui::Calls calls;
  void Build() {
    // to_string takes the action through its implicit conversion to a number. Reordering the
    // OutboxAction values would therefore change the log the tests expect.
    Outbox(rows.Reader(), [this](int64_t id, OutboxAction a) { calls.Arg<std::string>("act")(std::to_string(id) + "," + std::to_string(a)); },
           calls.Fn("close"));
  }
};

TEST(Outbox, EmptyShowsOnlyTheTitleTheNoteAndClose) {
  ui::Harness h;
  Box b;
  h.Mount([&] { b.Build(); });
  // The empty path reads the text of the whole tree, so any extra label or button would show up
  // here.
  EXPECT_EQ(h.Text(""), "Bandeja de salida No hay mensajes pendientes. Cerrar");
  h.Click("footer/close");
  EXPECT_EQ(b.calls.Log(), (std::vector<std::string>{"close"}));
}

TEST(Outbox, RowsOfferTheirActionsAndActOnTheirOwnID) {
  ui::Harness h;
  Box b;
  const std::string longWarning =
      "El servidor no confirmó el envío; puede que el mensaje haya salido ya. Revisa la carpeta de enviados antes "
      "de volver a intentarlo, para no mandarlo dos veces a los mismos destinatarios & compañía.";
  // The flags after the warning decide which buttons a row offers. Row 7 gets send, edit and
  // cancel; row 9, with all of them false, gets none; row 12 gets retry and cancel but no edit.
  b.rows.Set({{7, "Informe & cuentas", "A ana@example.com · en cola", "", false, true, true, true},
              {9, "Enviando", "A luis@example.com · enviando", "", false, false, false},
              {12, "Sin confirmar", "A eva@example.com · falló", longWarning, true, false, true},
              {15, "Otra", "A pau@example.com · en cola", "", false, true, true, true}});
  h.Mount([&] { b.Build(); }, QSize(700, 600));
  EXPECT_FALSE(h.Exists("empty"));
  EXPECT_EQ(h.Text("7/subject"), "Informe & cuentas");
  EXPECT_EQ(h.Text("7"), "Informe & cuentas A ana@example.com · en cola Enviar ya Editar Cancelar");
  EXPECT_FALSE(h.Exists("12/edit"));
  // The text stops after the detail line, which proves that the row has no buttons.
  EXPECT_EQ(h.Text("9"), "Enviando A luis@example.com · enviando");
  EXPECT_FALSE(h.Exists("9/warning"));
  // Text returns the full warning even though the drawing is cut to two lines. Shown returns what
  // is really drawn, and its single line break stands for those two lines.
  EXPECT_EQ(h.Text("12/warning"), longWarning);
  EXPECT_EQ(h.Style("12/warning").lines, 2);
  EXPECT_TRUE(h.Truncated("12/warning"));
  const std::string shown = h.Shown("12/warning");
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << shown;
  EXPECT_TRUE(h.Exists("12/retry"));
  h.Click("15/send");
  h.Click("7/send");
  h.Click("12/retry");
  h.Click("12/cancel");
  h.Click("7/edit");
  // The clicks jump between rows on purpose, so an action tied to the wrong row would show. The
  // numbers are 0 for retry, 1 for send, 2 for cancel and 3 for edit.
  EXPECT_EQ(b.calls.Log(), (std::vector<std::string>{"act:15,1", "act:7,1", "act:12,0", "act:12,2", "act:7,3"}));
  // Emptied while open: the note comes back.
  b.rows.Set({});
  h.Flush();
  EXPECT_TRUE(h.Exists("empty"));
}

TEST(AccountModals, TheAlertFollowsTheAddressAndClosesBeforeDeleting) {
  ui::Harness h;
  ui::Signal<bool> open(false), confirm(false);
  ui::Signal<std::string> address(std::string("ana@example.com"));
  std::vector<std::string> log;
  h.Mount([&] {
    // The callback looks at confirm while it runs. Plain "remove" in the log means the alert had
    // already closed itself; "remove while open" would mean the order was wrong.
    AccountModals(
        open, confirm, address.Reader(), [](ui::Element& d) { ui::Text("Cuenta").Key("content"); d.Label("Cuenta"); },
        [&] { log.push_back(confirm.Peek() ? "remove while open" : "remove"); });
  });
  open.Set(true);
  h.Flush();
  EXPECT_TRUE(h.Exists("account-dialog/content"));
  open.Set(false);
  confirm.Set(true);
  h.Flush();
  EXPECT_EQ(h.Text("delete-account/title"), "¿Eliminar la cuenta ana@example.com?");
  EXPECT_EQ(h.Text("delete-account/message"),
            "Se borrará su correo de este equipo. El correo del servidor no se toca.");
  // The title is drawn again from the signal while the alert is open, and "&" and "<" appear as
  // plain characters, not as markup.
  address.Set("a&b <eva@example.com>");
  h.Flush();
  EXPECT_EQ(h.Text("delete-account/title"), "¿Eliminar la cuenta a&b <eva@example.com>?");
  // Cancelling lowers the signal and leaves the removal callback alone.
  h.Click("delete-account/Cancelar");
  EXPECT_FALSE(confirm.Peek());
  EXPECT_TRUE(log.empty());
  confirm.Set(true);
  h.Flush();
  h.Click("delete-account/Eliminar");
  EXPECT_FALSE(confirm.Peek());
  EXPECT_EQ(log, (std::vector<std::string>{"remove"}));
}

TEST(MailModals, EachDialogOpensWithItsSignal) {
  ui::Harness h;
  ui::Signal<bool> filter(false), tag(false), outbox(false);
  // Returns a builder that labels its dialog and fills it with one text. Capturing the bare
  // pointer is fine because the names passed in are string literals.
  auto content = [](const char* name) {
    return [name](ui::Element& d) {
      d.Label(name);
      ui::Text(name).Key("content");
    };
  };
  h.Mount([&] { MailModals(filter, tag, outbox, content("Filtro"), content("Etiqueta"), content("Salida")); });
  EXPECT_FALSE(h.Exists("tag-dialog"));
  tag.Set(true);
  h.Flush();
  EXPECT_EQ(h.Text("tag-dialog/content"), "Etiqueta");
  EXPECT_FALSE(h.Exists("filter-dialog"));
  EXPECT_FALSE(h.Exists("outbox-dialog"));
  // The key is pressed inside the content, and the dialog answers by setting its own signal back
  // to false.
  h.Press("tag-dialog/content", 0, ui::kKeyEscape);
  EXPECT_FALSE(tag.Peek());
  // Nothing makes the dialogs exclude each other: two signals set together give two open dialogs.
  outbox.Set(true);
  filter.Set(true);
  h.Flush();
  EXPECT_EQ(h.Text("outbox-dialog/content"), "Salida");
  EXPECT_EQ(h.Text("filter-dialog/content"), "Filtro");
}

// State behind one FolderDialog. The dialog gets only a reader of parent, and SetParent merely
// logs the choice, so parent keeps its value 2 whatever is picked.
struct Folder {
  FolderView v;
  ui::Signal<int64_t> parent{int64_t{2}};
  ui::Calls calls;
  Folder() {
    v.Title = "Nueva carpeta";
    v.Parents = [] { return std::vector<Option<int64_t>>{{0, "Ninguna"}, {2, "Trabajo"}, {3, "Casa & jardín"}}; };
    v.Name = ui::Signal<std::string>(std::string());
    v.Parent = parent.Reader();
    v.SetParent = calls.Arg<int64_t>("parent");
    v.Close = calls.Fn("close");
    v.Save = calls.Fn("save");
  }
};

TEST(FolderDialog, NameAndParent) {
  ui::Harness h;
  Folder f;
  h.Mount([&] { FolderDialog(f.v); });
  EXPECT_EQ(h.Text("title"), "Nueva carpeta");
  EXPECT_EQ(h.Focused(), "name/input");
  EXPECT_EQ(h.Text("parent/input"), "Trabajo");
  EXPECT_FALSE(h.Enabled("footer/save"));
  h.Type("name/input", " Viajes ");
  EXPECT_TRUE(h.Enabled("footer/save"));
  // PickIndex counts positions from 0, not IDs: position 2 is the option {3, "Casa & jardín"},
  // hence "parent:3" in the log.
  ui::PickIndex(*h.Find("parent/input"), 2);
  h.Flush();
  h.Click("footer/save");
  EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"parent:3", "save"}));
}

// FilterForm is a template over the caller's field type, so the tests can bring a small enum of
// their own.
enum class Where : uint8_t { From, To, Subject };

// Owns a FilterForm and plays the part of its caller: the dialog asks through Add and Remove, and
// this struct changes the list of conditions. Those callbacks capture this, so an instance must
// not be copied or moved.
struct Filter {
  FilterForm<Where> f;
  // IDs only go up and are not reused after a removal, so a key such as "cond-2" stays with the
  // same condition for good.
  int next = 1;
  ui::Calls calls;
  explicit Filter(int n) {
    f.Name = ui::Signal<std::string>(std::string("Facturas"));
    f.MatchAll = ui::Signal<bool>(false);
    // Values and labels are paired by position, so the two lists must keep the same order and
    // length.
    f.Fields = Options<Where>({Where::From, Where::To, Where::Subject}, {"Remitente", "Destinatario", "Asunto"});
    f.CloseIcon = kClose;
    f.Add = [this] {
      calls.Fn("add")();
      add("");
    };
    f.Save = calls.Fn("save");
    f.Cancel = calls.Fn("cancel");
    f.Remove = [this](int id) {
      calls.Arg<int>("remove")(id);
      f.Conditions.Update([id](auto& list) { std::erase_if(list, [id](const auto& c) { return c.ID == id; }); });
    };
    // Calls add directly and not f.Add, so the log is still empty when a test starts. With n = 3
    // the patterns are "factura 1" to "factura 3", under IDs 1 to 3.
    for (int i = 0; i < n; ++i) add("factura " + std::to_string(i + 1));
  }
  void add(std::string pattern) {
    const int id = next++;
    f.Conditions.Update([&](auto& list) {
      // Each condition has its own signals for pattern and field, so editing one row leaves the
      // list itself untouched.
      list.push_back({id, ui::Signal<std::string>(std::move(pattern)), ui::Signal<Where>(Where::From)});
    });
  }
  // Reads the connector word in front of each condition, in list order.
  std::vector<std::string> words(ui::Harness& h) {
    std::vector<std::string> out;
    for (const auto& c : f.Conditions.Peek()) out.push_back(h.Text("cond-" + std::to_string(c.ID) + "/word"));
    return out;
  }
};

// The first row reads "Si" and the later ones "o" or "y", depending on whether any or all
// conditions must match. The choice between the two is offered only from two conditions on.
TEST(FilterDialog, TheConnectorWordsReadAsOneSentence) {
  ui::Harness h;
  Filter fl(1);
  h.Mount([&] { FilterDialog(fl.f); }, QSize(640, 600));
  EXPECT_EQ(h.Focused(), "name/input");
  EXPECT_FALSE(h.Exists("match"));
  EXPECT_EQ(fl.words(h), (std::vector<std::string>{"Si"}));
  h.Click("add-field/add");
  h.Click("add-field/add");
  EXPECT_TRUE(h.Exists("match"));
  EXPECT_EQ(h.Text("match/input"), "Cualquiera de las condiciones");
  EXPECT_EQ(fl.words(h), (std::vector<std::string>{"Si", "o", "o"}));
  // Position 1 is the choice that all conditions must match, so MatchAll turns true and each "o"
  // becomes "y".
  ui::PickIndex(*h.Find("match/input"), 1);
  h.Flush();
  EXPECT_TRUE(fl.f.MatchAll.Peek());
  EXPECT_EQ(fl.words(h), (std::vector<std::string>{"Si", "y", "y"}));
  // The word goes with the position, not the condition: cond-2 is now first and changes from "y"
  // to "Si".
  h.Click("cond-1/remove");
  EXPECT_EQ(fl.words(h), (std::vector<std::string>{"Si", "y"}));
  h.Click("cond-2/remove");
  EXPECT_FALSE(h.Exists("match"));
  EXPECT_EQ(fl.words(h), (std::vector<std::string>{"Si"}));
  EXPECT_EQ(fl.calls.Log(), (std::vector<std::string>{"add", "add", "remove:1", "remove:2"}));
}

TEST(FilterDialog, SaveNeedsANameAndEveryPattern) {
  ui::Harness h;
  Filter fl(0);
  h.Mount([&] { FilterDialog(fl.f); }, QSize(640, 600));
  EXPECT_TRUE(h.Enabled("footer/save"));  // a name and no conditions
  fl.f.Name.Set("  ");
  h.Flush();
  EXPECT_FALSE(h.Enabled("footer/save"));
  fl.f.Name.Set("Facturas");
  // Add appends a condition with an empty pattern, which blocks Save until it is filled in.
  h.Click("add-field/add");
  EXPECT_FALSE(h.Enabled("footer/save"));
  h.Type("cond-1/pattern", "  ");
  EXPECT_FALSE(h.Enabled("footer/save"));
  h.Type("cond-1/pattern", "x");
  EXPECT_TRUE(h.Enabled("footer/save"));
  h.Click("footer/save");
  EXPECT_EQ(fl.calls.Log().back(), "save");
}

// Enter in a dialog's field saves as "Guardar" would, and only when it may.
TEST(Dialogs, EnterSavesWhenSaveMay) {
  {
    SCOPED_TRACE("tag");
    ui::Harness h;
    Tag t;
    h.Mount([&] { t.Build(); });
    // A line break in the typed text acts as Enter. Here it arrives while the name is still only
    // blanks, so nothing is saved.
    h.Type("name", "  \n");
    EXPECT_TRUE(t.calls.Log().empty());
    h.Type("name", "Viajes\n");
    EXPECT_EQ(t.calls.Log(), std::vector<std::string>{"save"});
  }
  {
    SCOPED_TRACE("folder");
    ui::Harness h;
    Folder f;
    h.Mount([&] { FolderDialog(f.v); });
    // The name is still empty here, so Enter must do nothing.
    h.Press("name/input", 0, ui::kKeyEnter);
    EXPECT_TRUE(f.calls.Log().empty());
    h.Type("name/input", "Viajes\n");
    EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"save"});
  }
  {
    SCOPED_TRACE("filter");
    ui::Harness h;
    Filter fl(0);
    h.Mount([&] { FilterDialog(fl.f); }, QSize(640, 600));
    h.Click("add-field/add");
    // The name is already "Facturas"; it is the empty pattern of the new condition that holds
    // Enter back.
    h.Press("name/input", 0, ui::kKeyEnter);
    EXPECT_EQ(fl.calls.Log(), std::vector<std::string>{"add"}) << "not with an empty condition";
    // Enter saves from a condition's pattern field just as it does from the name field.
    h.Type("cond-1/pattern", "factura\n");
    EXPECT_EQ(fl.calls.Log(), (std::vector<std::string>{"add", "save"}));
    h.Press("name/input", 0, ui::kKeyEnter);
    EXPECT_EQ(fl.calls.Log(), (std::vector<std::string>{"add", "save", "save"}));
  }
}

TEST(FilterDialog, RemovingARowKeepsTheOthersTextAndFocus) {
  ui::Harness h;
  Filter fl(3);
  h.Mount([&] { FilterDialog(fl.f); }, QSize(640, 600));
  // Taken before the removal, to compare addresses afterwards. Equal text alone would not show
  // whether the row was kept or built anew, and a rebuilt field would lose its focus.
  ui::Element* second = h.Find("cond-2/pattern");
  h.Type("cond-2/pattern", " pendiente");
  // Focused gives the full path, while lookups also accept the shorter "cond-2/pattern".
  EXPECT_EQ(h.Focused(), "conditions/cond-2/pattern");
  ui::PickIndex(*h.Find("cond-2/field"), 2);
  h.Flush();
  h.Click("cond-1/remove");
  EXPECT_FALSE(h.Exists("cond-1"));
  EXPECT_EQ(h.Find("cond-2/pattern"), second);
  EXPECT_EQ(h.Text("cond-2/pattern"), "factura 2 pendiente");
  EXPECT_EQ(h.Text("cond-2/field"), "Asunto");
  // The kept row is still updated: now that it comes first, its word is "Si".
  EXPECT_EQ(h.Text("cond-2/word"), "Si");
  EXPECT_EQ(h.Focused(), "conditions/cond-2/pattern");
}

// All state is made inside the callback, so each theme starts from the same fresh dialogs and what
// one run changes cannot show in the other's pictures.
TEST(DialogShots, EveryDialogInBothThemes) {
  InBothThemes([](ui::Harness& h, const std::string& dir, const std::string& mode) {
    ui::Signal<bool> filterOpen(true), tagOpen(false), outboxOpen(false);
    Tag t;
    t.name.Set("Viajes & ocio");
    Box b;
    b.rows.Set({{7, "Informe trimestral de cuentas y previsiones para el próximo ejercicio fiscal",
                 "A ana@example.com, luis@example.com · en cola", "", false, true, true},
                {9, "Fotos", "A eva@example.com · enviando", "", false, false, false},
                {12, "Presupuesto", "A pau@example.com · sin confirmar",
                 "El servidor no confirmó el envío; puede que el mensaje haya salido ya. Revisa la carpeta de enviados "
                 "antes de volver a intentarlo.",
                 true, false, true}});
    Filter fl(3);
    Folder fo;
    fo.v.Name.Set("Viajes");
    ui::Signal<bool> folderOpen(false);
    h.Mount(
        [&] {
          // All the dialogs are mounted at once and shown by their signals. Between pictures one
          // signal goes down and the next goes up before the same Flush, so each picture has a
          // single dialog.
          MailModals(filterOpen, tagOpen, outboxOpen, [&](ui::Element&) { FilterDialog(fl.f); },
                     [&](ui::Element&) { t.Build(); }, [&](ui::Element&) { b.Build(); });
          // MailModals has no place for the folder dialog, so it gets a modal of its own here.
          ui::Modal(folderOpen, [&] { FolderDialog(fo.v); }, {.key = "folder-dialog"});
        },
        QSize(760, 560));
    EXPECT_TRUE(h.Screenshot(dir + "/dialog-filter-" + mode + ".png"));
    filterOpen.Set(false);
    tagOpen.Set(true);
    h.Flush();
    EXPECT_TRUE(h.Screenshot(dir + "/dialog-tag-" + mode + ".png"));
    tagOpen.Set(false);
    outboxOpen.Set(true);
    h.Flush();
    EXPECT_TRUE(h.Screenshot(dir + "/dialog-outbox-" + mode + ".png"));
    outboxOpen.Set(false);
    folderOpen.Set(true);
    h.Flush();
    EXPECT_TRUE(h.Screenshot(dir + "/dialog-folder-" + mode + ".png"));
    folderOpen.Set(false);
    ui::Signal<bool> none(false), confirm(true);
    // Mounting again replaces the earlier tree. confirm starts out true, so the alert is there
    // without a Flush, and the account dialog can have an empty builder because its signal stays
    // false.
    h.Mount([&] { AccountModals(none, confirm, [] { return std::string("ana@example.com"); }, {}, [] {}); },
            QSize(760, 400));
    EXPECT_TRUE(h.Screenshot(dir + "/dialog-delete-account-" + mode + ".png"));
  });
}

}  // namespace
}  // namespace ostrel::render
