// A sample view that uses every part of the toolkit, mounted and checked by
// the harness, and drawn to PNG files in light and dark for a person to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QLinearGradient>
#include <QPainter>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "ui/core/async.h"
#include "ui/element.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"

#ifndef OSTREL_UI_SHOT_DIR
// Used when the build names no directory: the pictures then go to the working directory.
#define OSTREL_UI_SHOT_DIR "."
#endif

namespace ostrel::ui {
namespace {

using namespace std::chrono_literals;

// Neither drawing names a colour; each Icon gives one through its style.
const char* kStarSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M8 1l2.1 4.5 4.9.6-3.6 3.4.9 4.9L8 12l-4.3 2.4.9-4.9L1 6.1l4.9-.6z"/></svg>)";
const char* kFolderSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M1 3h5l2 2h7v9H1z"/></svg>)";

// The id is the row's key in the list and the value held in the selection, so it must be unique.
// Equality covers all the fields, so a changed subject makes a message different even under the
// same id.
struct Message {
  int id;
  std::string from;
  std::string subject;
  bool unread;
  bool operator==(const Message&) const = default;
};

// The props record: reactive values in, callbacks out.
struct SampleProps {
  Signal<std::vector<Message>> messages;
  // Holds message ids. A click on a row clears it and adds one, so through the view at most one
  // message is newly selected at a time.
  SignalSet<int> selection;
  Signal<bool> showDetails{true};
  Signal<int> folder{1};
  Signal<bool> offline{false};
  Signal<bool> dragging{false};
  // Runs off the UI thread, so it must not touch the view. It gets 0 when nothing is selected,
  // which is why real ids must not be 0.
  std::function<base::Result<std::string>(const base::Context&, const int&)> loadSummary;
  // May be left empty: the view checks it before calling.
  std::function<void(int)> open;
  std::function<void()> compose;
  std::function<void(const std::vector<std::string>&)> attach;
  QImage photo;
};

// Shared bundles, built once.
struct Looks {
  Style row = Style().Row().Gap(8).Center().Padding(6, 10).Radius(6).Hover(Style().Background(Color(Role::Text, 5)));
  // Hover repeats the accent background on purpose. Without it, a selected row under the pointer
  // would take the faint hover tint of the row style.
  Style selected = Style().Background(Color(Role::Accent)).Color(Color(Role::OnAccent)).Hover(
      Style().Background(Color(Role::Accent)));
  Style secondary = Style().Color(Color(Role::SecondaryText)).FontSize(12);
  Style button = Style().Row().CenterBoth().Padding(6, 12).Radius(6).Background(Color(Role::Accent)).Color(
      Color(Role::OnAccent)).Pressed(Style().Background(Color(Role::Accent, 80))).Focused(
      Style().Border(2, Color(Role::Text, 40)));
  Style chip = Style().Row().Padding(2, 8).Radius(10).Border(1, Color(Role::Border)).Checked(
      Style().Background(Color(Role::Accent, 12)).BorderColor(Color(Role::Accent)));
};
// Built at the first call and kept for the whole run, so references to it stay valid in callbacks
// that run after the view is built.
const Looks& looks() {
  static const Looks l;
  return l;
}

// Runs once per mount to build the tree. Later changes arrive through the signals, memos and
// getters handed to the elements, so a value read directly here would stay as it was at mount.
// Event handlers hold their own copies of the signals they need.
void Sample(const SampleProps& p) {
  const Looks& L = looks();
  Svg star = Svg::FromData(kStarSvg), folder = Svg::FromData(kFolderSvg);
  auto size = WindowSize();
  // The threshold is strict: 699 gives two columns and 700 gives three. The tests use 900 and 650
  // to get one of each.
  Memo<int> columns([size] { return size().w < 700 ? 2 : 3; });
  // Each bool adds 0 or 1, and reading through Get makes the count follow the list.
  Memo<int> unread([m = p.messages] {
    int n = 0;
    for (auto& x : m.Get()) n += x.unread;
    return n;
  });
  Row(Style().FullSize().Background(Color(Role::Background)), [&] {
    // Sidebar.
    Column(Style().Width(190).Shrink(0).Background(Color(Role::Surface)).Padding(10).Gap(4), [&] {
      // The disabled state is a getter on offline, so the button goes on and off without
      // rebuilding. While it is disabled, a click does not reach compose.
      Box(L.button, [&] { Text("Nuevo mensaje").Key("label"); })
          .Key("compose")
          .Label("Nuevo mensaje")
          .Tooltip("Nuevo mensaje (Ctrl+N)")
          .Disabled(Getter<bool>(p.offline.Reader()))
          .OnClick(p.compose);
      // Counts from 1 to match the values of the folder signal; the empty first name only fills
      // index 0.
      for (int f = 1; f <= 3; ++f) {
        static const char* names[] = {"", "Bandeja de entrada", "Enviados", "Archivo & notas antiguas"};
        Row(L.row, [&] {
          Icon(folder, Style().Size(16, 16).Color(Color(Role::SecondaryText)));
          // A zero minimum width lets the name shrink below its natural width, which the ellipsis
          // needs. The full tip appears only when the text is cut: the long third name has one,
          // "Enviados" has none.
          Text(names[f], Style().Ellipsis().MinWidth(0).Grow()).FullTip().Key("name");
          if (f == 1) {
            // Show decides whether the counter exists, and the text inside reads the number
            // itself, so going from 4 to 3 only changes the text.
            Show([unread] { return unread.Get() > 0; },
                 [&] { Text([unread] { return std::to_string(unread.Get()); }, Style().FontSize(12).Bold().Tabular()).Key("count"); });
          }
        })
            .Key("folder-" + std::to_string(f))
            .StyleIf([fs = p.folder, f] { return fs.Get() == f; }, L.selected)
            .OnClick([fs = p.folder, f] { fs.Set(f); })
            .ContextMenu([f](Menu& m) {
              m.Item("Marcar como leído", [] {}, "Ctrl+Shift+R");
              m.Check("Favorito", f == 1, [] {});
              m.Separator();
              m.Submenu("Mover a", [](Menu& s) {
                s.Item("Archivo", [] {});
                // The empty third argument means no shortcut, and the false makes the item
                // disabled, as the outline in the test shows.
                s.Item("Papelera", [] {}, {}, false);
              });
            });
      }
      // Pushed to the bottom by an automatic margin.
      Row(Style().MarginTop(kAuto).Gap(6).Center(), [&] {
        // The radius is half the side, which makes the picture a circle.
        Image(p.photo, Fit::Cover, Style().Size(28, 28).Radius(14)).Key("avatar");
        Column(Style().MinWidth(0).Grow(), [&] {
          Text("Ana Pérez", Style().Bold().Ellipsis());
          Text("ana@example.org", L.secondary.Ellipsis()).Key("address");
        });
      }).Key("account");
    }).Key("sidebar");

    // Message list and reader.
    Column(Style().Grow().Basis(0).MinWidth(0).Padding(12).Gap(8), [&] {
      Row(Style().Wrap().Gap(8).Center(), [&] {
        Text("Mensajes", Style().FontSize(17).Bold().Families({"DejaVu Serif", "serif"}));
        Text("sin conexión", Style().Italic().Color(Color(Role::Warning)));
        // Clicking flips the same signal that the checked state and the reader below follow, so
        // the chip needs no state of its own. Peek reads the old value without subscribing.
        Box(L.chip, [] { Text("Detalles", Style().FontSize(12)); })
            .Key("details")
            .Checked(p.showDetails.Reader())
            .OnClick([d = p.showDetails] { d.Set(!d.Peek()); });
        // The phase is scaled by 30 and cut to a whole number, so the background's strength moves
        // in whole steps.
        Box(Style().MarginLeft(kAuto).Size(16, 16), [&] { Icon(star, Style().FullSize().Color(Hex("#f2b01e"))); })
            .Key("spinner")
            .StyleFrom([phase = Loop(1000ms)] {
              // A looping value: the star pulses.
              return Style().Background(Color(Role::Accent, static_cast<int>(phase() * 30)));
            });
      }).Key("toolbar");

      // Growing from a zero basis with no minimum height gives the list the space left over and
      // makes it scroll, instead of letting its rows push the parts below out of the window.
      Scroll(Style().Grow().Basis(0).MinHeight(0).Border(1, Color(Role::Border)).Radius(8), [&] {
        Column(Style().Padding(4).Gap(2), [&] {
          // Rows are matched by id, so a reordered or reloaded list keeps its rows. Each row gets
          // its message as a getter, and its texts follow new data without the row being built
          // again.
          For<Message, int>(
              p.messages.Reader(), [](const Message& m) { return m.id; },
              [&, sel = p.selection, open = p.open](Getter<Message> msg, Getter<size_t>) {
                // Read once without subscribing: the id is the row's key, so it stays the same for
                // as long as the row lives.
                int id = Untrack(msg).id;
                Row(L.row.Then(Style().AlignItems(Align::Baseline)), [&] {
                  Text([msg] { return msg().from; }, Style().Width(110).Shrink(0).Ellipsis()).FullTip().Key("from");
                  Spans(
                      [msg] {
                        Message m = msg();
                        // An unset field leaves that part of the look to the element's style.
                        // Unread messages get weight 700 and a second span, so the whole text of
                        // such a row reads as the subject followed by " nuevo".
                        std::vector<TextElement::Span> s{{m.subject, std::nullopt, m.unread ? std::optional<int>(700) : std::nullopt, std::nullopt}};
                        if (m.unread) s.push_back({" nuevo", Color(Role::Accent), 700, Color(Role::Accent, 12)});
                        return s;
                      },
                      Style().Ellipsis().Grow().MinWidth(0))
                      .Key("subject");
                })
                    .Key("msg-" + std::to_string(id))
                    .StyleIf([sel, id] { return sel.Has(id); }, L.selected)
                    .OnClick([sel, id, open] {
                      // Clearing and adding count as one change. Without the batch, the summary
                      // could see the empty selection in between and start a load for id 0.
                      Batch([&] {
                        sel.Clear();
                        sel.Add(id);
                      });
                      if (open) open(id);
                    });
              });
        });
      }).Key("list");

      // The reader: a summary loaded off the UI thread for the selected message.
      Show(p.showDetails.Reader(), [&] {
        Column(Style().Padding(10).Gap(6).Radius(8).Background(Color(Role::Surface)).MaxHeight(220), [&] {
          // The error boundary encloses the loading one, so a failed load replaces the whole
          // loading area with the message and the retry button.
          ErrorBoundary(
              [&] {
                LoadingBoundary(
                    [&] {
                      // The first function gives the key to load, the first selected id or 0 when
                      // there is none. It reads the selection, so a new selection starts a new
                      // load.
                      auto summary = MakeAsync<int, std::string>(
                          [sel = p.selection] {
                            auto& items = sel.Items();
                            return items.empty() ? 0 : *items.begin();
                          },
                          p.loadSummary);
                      // Read is called inside the text's getter, within both boundaries, so a
                      // pending or failed load is shown by them and this text only deals with a
                      // finished summary.
                      Text([summary] { return summary.Read(); }, Style().Selectable().Lines(0)).Key("summary");
                    },
                    [] { Text("Cargando…", Style().Color(Color(Role::SecondaryText))).Key("loading"); });
              },
              [](const base::Error& err, std::function<void()> retry) {
                Row(Style().Gap(8).Center(), [&] {
                  Text("No se pudo cargar: " + err.Text(), Style().Color(Color(Role::Danger)).Grow()).Key("error");
                  Box(looks().button, [] { Text("Reintentar"); }).Key("retry").OnClick(retry);
                });
              });
        }).Key("reader");
      });

      // A grid whose column count follows the window size.
      Dynamic<int>(columns.Reader(), [&](const int& cols) {
        Box(Style().Grid(cols, 60).Gap(6, 6), [&] {
          for (int i = 0; i < 6; ++i) {
            // The strength rises by 12 per cell, from 10 for the first to 70 for the sixth.
            Box(Style().Height(24).Radius(4).Background(Color(Role::Accent, 10 + 12 * i)).CenterBoth().Row(),
                [i] { Text(std::to_string(i + 1), Style().FontSize(11).Underline(i == 0).Strike(i == 5)); })
                .Key("cell-" + std::to_string(i));
          }
        }).Key("grid-" + std::to_string(cols));
      });

      // A drop target with its highlight painted over its children.
      Element& drop = Box(Style().Height(44).Radius(8).Border(1, Color(Role::Border)).CenterBoth().Row().Margin(0, -2),
                          [] { Text("Suelta archivos aquí", Style().Color(Color(Role::SecondaryText))); });
      drop.Key("drop").OnFileDrag(p.dragging).OnDropFiles(p.attach);
      // Painting only peeks at the signal, so it does not subscribe to it. The Watch below is what
      // asks for a repaint when dragging starts or stops.
      drop.PaintOver([over = p.dragging](Painter& pt) {
        if (!over.Peek()) return;
        pt.p.fillRect(QRectF(0, 0, pt.box.w, pt.box.h), pt.Color(Color(Role::Accent, 6)));
        pt.p.setPen(QPen(pt.Color(Color(Role::Accent)), 2));
        // A pen 2 wide reaches 1 to each side of its line. Moving the rectangle in by 1 keeps the
        // whole border inside the box.
        pt.p.drawRect(QRectF(1, 1, pt.box.w - 2, pt.box.h - 2));
      });
      // The callback captures a pointer by value, so it does not depend on the local reference
      // after this function returns.
      Element* dropPtr = &drop;
      Watch<bool>(p.dragging.Reader(), [dropPtr](const bool&) { dropPtr->Repaint(); });
      // A badge placed by insets over the drop target's corner.
      Box(Style().Absolute(kAuto, 14, 14, kAuto).Size(10, 10).Radius(5).Background(Color(Role::Success))).Key("badge");
    }).Key("main");
  });
}

// A new QImage has undefined pixels, so the gradient must fill all of it. The picture is wider
// than tall, which makes the square avatar crop it.
QImage makePhoto() {
  QImage img(64, 48, QImage::Format_ARGB32);
  QPainter p(&img);
  QLinearGradient g(0, 0, 64, 48);
  g.setColorAt(0, QColor("#f2994a"));
  g.setColorAt(1, QColor("#2563eb"));
  p.fillRect(img.rect(), g);
  return img;
}

// Ids start at 1, leaving 0 to mean no selection. Message 2 has a long sender and message 3 a long
// subject, to be cut in the row. Every third one is unread: with 12 messages those are 3, 6, 9 and
// 12, so the counter shows 4.
std::vector<Message> someMessages(int n) {
  std::vector<Message> v;
  for (int i = 1; i <= n; ++i)
    v.push_back({i, i == 2 ? "Remitente con un nombre muy largo" : "Persona " + std::to_string(i),
                 i == 3 ? std::string("Un asunto muy largo que no cabe en la fila y se corta con puntos suspensivos al final de la línea")
                        : "Asunto del mensaje número " + std::to_string(i),
                 i % 3 == 0});
  return v;
}

// The callbacks capture this object's address, so it must not be copied or moved once it is built.
struct SampleFixture {
  SampleProps props;
  Calls calls;
  // Atomic because the test sets it on its own thread while the loader reads it on another.
  std::atomic<int> failNext{0};
  SampleFixture() {
    props.messages.Set(someMessages(12));
    props.photo = makePhoto();
    props.open = [this](int id) { calls.Arg<int>("open")(id); };
    props.compose = calls.Fn("compose");
    // Only the first path is recorded. An empty list would make at throw.
    props.attach = [this](const std::vector<std::string>& f) { calls.Arg<std::string>("attach")(f.at(0)); };
    props.loadSummary = [this](const base::Context&, const int& id) -> base::Result<std::string> {
      // The exchange reads the flag and clears it in one step, so setting it fails exactly one
      // load and the retry goes through.
      if (failNext.exchange(0)) return base::Fail(base::Error("servidor ocupado"));
      if (id == 0) return std::string("Ningún mensaje seleccionado.");
      // The tags and the ampersand are there to show that the text is drawn as written and not
      // read as markup.
      return "Resumen del mensaje " + std::to_string(id) + " <b>sin HTML</b> & más";
    };
  }
};

// One long run in which later steps rely on earlier ones: the selection, the window size and the
// call log all carry over, so moving a step changes what the following ones should expect.
TEST(Sample, MountedAndCheckedByTheHarness) {
  Harness h;
  SampleFixture f;
  h.Mount([&] { Sample(f.props); }, QSize(900, 640));

  // Texts, keys, counts and the truncation tooltip.
  EXPECT_EQ(h.Text("folder-1/count"), "4");
  EXPECT_EQ(h.Text("folder-3/name"), "Archivo & notas antiguas");
  EXPECT_TRUE(h.Truncated("folder-3/name"));
  EXPECT_EQ(h.Tooltip("folder-3/name"), "Archivo & notas antiguas");
  EXPECT_EQ(h.Tooltip("folder-2/name"), "");
  EXPECT_EQ(h.Tooltip("msg-2/from"), "Remitente con un nombre muy largo");
  EXPECT_TRUE(h.Truncated("msg-3/subject"));
  // Nothing is selected yet, so the loader got id 0.
  EXPECT_EQ(h.Text("summary"), "Ningún mensaje seleccionado.");
  EXPECT_EQ(h.Tooltip("compose"), "Nuevo mensaje (Ctrl+N)");
  EXPECT_EQ(h.AccessibleName("compose"), "Nuevo mensaje");

  // Styles resolved from the theme: the selected folder, hover and checked variants.
  Theme light = Theme::Light();
  EXPECT_EQ(h.Background("folder-1"), light.Resolve(Color(Role::Accent)));
  // A default Rgba stands for no background at all.
  EXPECT_EQ(h.Background("folder-2"), Rgba{});
  h.Hover("folder-2");
  EXPECT_EQ(h.Background("folder-2"), light.Resolve(Color(Role::Text, 5)));
  EXPECT_TRUE(h.Checked("details"));
  EXPECT_EQ(h.Background("details"), light.Resolve(Color(Role::Accent, 12)));
  // The click lands on the name inside the row and the row handles it. The pointer is still over
  // this folder, so the accent expected next also proves that the selected look wins over the
  // hover tint.
  h.Click("folder-2/name");
  EXPECT_EQ(h.Background("folder-2"), light.Resolve(Color(Role::Accent)));
  EXPECT_EQ(h.Background("folder-1"), Rgba{});

  // Layout: the automatic margin pushes the account to the sidebar's bottom,
  // the badge sits by insets, the grid follows the window size.
  RectF sidebar = h.Rect("sidebar"), account = h.Rect("account");
  // The 10 is the sidebar's padding.
  EXPECT_EQ(account.y + account.h, sidebar.y + sidebar.h - 10);
  RectF main = h.Rect("main"), badge = h.Rect("badge");
  // The 14 is the badge's right inset, measured from the edge of the main column.
  EXPECT_EQ(badge.x + badge.w, main.x + main.w - 14);
  EXPECT_TRUE(h.Exists("grid-3"));
  h.Resize(QSize(650, 640));
  EXPECT_TRUE(h.Exists("grid-2"));
  EXPECT_FALSE(h.Exists("grid-3"));
  // Neighbouring cells lie one cell width plus the gap of 6 apart.
  EXPECT_EQ(h.Rect("cell-1").x - h.Rect("cell-0").x, h.Rect("cell-0").w + 6);

  // Selecting a message loads its summary off the UI thread; the text is plain.
  h.Click("msg-5");
  EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"open:5"}));
  EXPECT_EQ(h.Background("msg-5"), light.Resolve(Color(Role::Accent)));
  EXPECT_EQ(h.Text("summary"), "Resumen del mensaje 5 <b>sin HTML</b> & más");

  // A failing load shows the error boundary; retry loads again.
  f.failNext = 1;
  // The click starts the load that uses up the failure set above, so the retry below succeeds for
  // the same id.
  h.Click("msg-6");
  EXPECT_EQ(h.Text("error"), "No se pudo cargar: servidor ocupado");
  h.Click("retry");
  EXPECT_EQ(h.Text("summary"), "Resumen del mensaje 6 <b>sin HTML</b> & más");

  // Keyed rows survive a reload and keep their selected look.
  auto msgs = f.props.messages.Peek();
  // After reversing, message 12 comes first, so the new subject belongs to it. It is unread, hence
  // "Cambiado nuevo" below.
  std::reverse(msgs.begin(), msgs.end());
  msgs[0].subject = "Cambiado";
  f.props.messages.Set(msgs);
  h.Flush();
  EXPECT_EQ(h.ChildKeys("list"), (std::vector<std::string>{""}));  // the rows are in a column
  EXPECT_EQ(h.Text("msg-12/subject"), "Cambiado nuevo");
  EXPECT_EQ(h.Background("msg-6"), light.Resolve(Color(Role::Accent)));

  // Menus as data, disabled state from a getter, files dropped.
  Menu m = h.ContextMenu("folder-1/name");
  // In the outline a tab comes before the shortcut, [x] marks a checked item, a dash is a
  // separator and submenu items are indented by two spaces.
  EXPECT_EQ(m.Outline(), "Marcar como leído\tCtrl+Shift+R\n[x] Favorito\n-\nMover a\n  Archivo\n  Papelera (disabled)\n");
  h.Click("compose");
  f.props.offline.Set(true);
  h.Flush();
  // This second click comes while offline and must add nothing, so the log below holds a single
  // "compose".
  h.Click("compose");
  EXPECT_FALSE(h.Enabled("compose/label"));
  h.DropFiles("drop", {"/tmp/informe.pdf"});
  EXPECT_EQ(f.calls.Log(),
            (std::vector<std::string>{"open:5", "open:6", "compose", "attach:/tmp/informe.pdf"}));

  // Scroll into view and the looping value on the fake clock.
  h.Resize(QSize(650, 420));
  // The list was reversed above, so message 1 is now the last row. In the shorter window it lies
  // below the visible part, and bringing it into view must scroll.
  h.Find("msg-1")->ScrollIntoView();
  h.Flush();
  // The cast holds because the element with the key "list" was made by Scroll.
  EXPECT_GT(static_cast<ScrollElement*>(h.Find("list"))->ScrollY(), 0);
  Rgba before = h.Background("spinner");
  // Half of the star's 1000 ms loop, so its phase differs from the one before.
  h.Advance(500ms);
  EXPECT_NE(h.Background("spinner"), before);

  // Hiding the reader disposes its async value and boundaries.
  h.Click("details");
  EXPECT_FALSE(h.Exists("summary"));
}

TEST(Sample, ScreenshotsInLightAndDark) {
  // Creates missing parent directories too, and succeeds if the directory already exists.
  QDir().mkpath(OSTREL_UI_SHOT_DIR);
  // Each theme gets its own harness and fixture, so no selection or pointer state carries over to
  // the second picture.
  for (bool dark : {false, true}) {
    Harness h;
    h.SetTheme(dark ? Theme::Dark() : Theme::Light());
    SampleFixture f;
    h.Mount([&] { Sample(f.props); }, QSize(900, 640));
    // These steps put the selected, hover and drag looks into one picture. The files are dragged
    // but not dropped, so the highlight is still on when it is taken.
    h.Click("msg-3");
    h.Hover("folder-2");
    h.DragFiles("drop", {"/tmp/a.txt"});
    std::string file = std::string(OSTREL_UI_SHOT_DIR) + (dark ? "/sample-dark.png" : "/sample-light.png");
    // Only the writing of the file is checked; how it looks is left to the person who opens it.
    EXPECT_TRUE(h.Screenshot(file)) << file;
  }
}

}  // namespace
}  // namespace ostrel::ui
