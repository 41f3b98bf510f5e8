/*
 * Checks the panel that shows the state of the search model and of the local index. Each test
 * fills the signals of an ExploreFixture, mounts the panel in a harness and reads back texts, keys
 * and enabled states by path; the rounding and label tests call their functions directly, with
 * nothing mounted. Clicks reach recorded callbacks that change no state, so a test sets the next
 * status itself and flushes before looking again. The last test mounts the panel and the whole
 * explore section for screenshots in both themes.
 */
#include "app/panes/views/explore_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/views/shots.h"
#include "app/panes/views/explore.h"
#include "app/panes/views/explore_fixture.h"
#include "ui/controls/choice.h"
#include "ui/controls/sections.h"
#include "ui/testing/harness.h"

namespace ostrel::render {
namespace {

using testing::ExploreFixture;
using testing::Hit;

// Ready is set, so the default 0 of 0 reads as a measured index with nothing to index, not as one
// still being prepared.
model::ExploreStatus installed(int done = 0, int total = 0) {
  model::ExploreStatus s;
  s.Model.Model = "Q8";
  s.Model.Installed = true;
  s.Progress.Ready = true;
  s.Progress.Done = done;
  s.Progress.Total = total;
  return s;
}

// Mounts the panel alone over s, with the index on, paused or neither.
void mountPanel(ui::Harness& h, ExploreFixture& f, const model::ExploreStatus& s, bool enabled, bool paused = false) {
  // The signals are set before mounting, so the first build already sees them and no flush is
  // needed.
  f.status.Set(s);
  f.enabled.Set(enabled);
  f.paused.Set(paused);
  h.Mount([&] { buildIndexStatus(f.v); });
}

TEST(ExploreStatus, ModelMegabytesRoundHalfUp) {
  struct Case {
    int64_t bytes;
    int64_t mb;
  };
  // The pairs sit on both sides of a half megabyte, with a megabyte of 1000000 bytes: 604499999
  // gives 604, and one byte more gives 605.
  for (const Case& c : std::vector<Case>{{0, 0}, {499999, 0}, {500000, 1}, {604499999, 604}, {604500000, 605}}) {
    ExploreFixture f;
    f.size.Set(c.bytes);
    EXPECT_EQ(modelMB(f.v), c.mb) << c.bytes;
  }
}

TEST(ExploreStatus, ModelPanelOffersTheDownload) {
  ui::Harness h;
  ExploreFixture f;
  f.size.Set(604499999);
  h.Mount([&] { buildIndexStatus(f.v); });
  EXPECT_EQ(h.Text("explore-model/line"), "Modelo de búsqueda por significado sin instalar");
  EXPECT_EQ(h.Text("explore-model/download"), "Descargar modelo (604 MB)");
  EXPECT_EQ(h.AccessibleName("explore-model/quantization"), "Cuantización del modelo");
  EXPECT_EQ(h.Text("explore-model/quantization"), "Q8");
  // Index 1 is the second entry of Quantizations, "Q4". The pick goes into SelectedModel and calls
  // nothing, which is why the log below holds just the download.
  ui::PickIndex(*h.Find("explore-model/quantization"), 1);
  h.Flush();
  EXPECT_EQ(f.v.SelectedModel.Peek(), "Q4");
  f.v.SelectedModel.Set("Q8");  // and back from outside
  h.Flush();
  EXPECT_EQ(h.Text("explore-model/quantization"), "Q8");
  h.Click("explore-model/download");
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"download"});
  EXPECT_FALSE(h.Exists("explore-model/download-progress"));

  // A running download: the count, the bar and a way to stop it.
  f.size.Set(604500000);
  model::ExploreStatus s;
  s.Model.Model = "Q8";
  s.Model.Downloading = true;
  // The bytes received are rounded down while the total is rounded half up: 1999999 shows as 1,
  // and 604500000 as 605. The count therefore does not run ahead of what has arrived.
  s.Model.Bytes = 1999999;
  f.status.Set(s);
  h.Flush();
  EXPECT_EQ(h.Text("explore-model/line"), "Descargando modelo · 1 de 605 MB");
  EXPECT_FALSE(h.Exists("explore-model/download"));
  EXPECT_FALSE(h.Exists("explore-model/quantization"));
  ASSERT_TRUE(h.Exists("explore-model/download-progress"));
  EXPECT_EQ(h.AccessibleName("explore-model/download-progress"), "Progreso de descarga del modelo");
  // The bar works from the bytes, not from the rounded megabytes: 1999999 / 604500000 is about
  // 0.0033, while 1 / 605 would be about 0.0017 and fail. A bar without a fraction gives -1 and
  // fails as well.
  EXPECT_NEAR(ui::ShownFraction(*h.Find("explore-model/download-progress")).value_or(-1), 1999999.0 / 604500000.0,
              1e-6);
  h.Click("explore-model/cancel-download");
  EXPECT_EQ(f.calls.Log().back(), "cancel-download");

  // A failed download offers it again.
  s.Model.Downloading = false;
  // Installed is still false here, so Failed is read as a failed download. With an installed model
  // the same flag means a failed removal, as RemovalAsksFirst shows.
  s.Model.Failed = true;
  f.status.Set(s);
  h.Flush();
  EXPECT_EQ(h.Text("explore-model/line"), "No se ha podido descargar el modelo de búsqueda.");
  EXPECT_TRUE(h.Exists("explore-model/download"));
  EXPECT_TRUE(h.Exists("explore-model/quantization"));
}

// One mounted panel is taken through its states, so this also checks that it swaps its content
// when a signal changes, not just when it is first built.
TEST(ExploreStatus, FacesFollowTheStatus) {
  ui::Harness h;
  ExploreFixture f;
  h.Mount([&] { buildIndexStatus(f.v); });
  f.status.Set(installed());
  h.Flush();
  EXPECT_TRUE(h.Exists("explore-index"));
  EXPECT_FALSE(h.Exists("explore-model"));

  // Without the local engine an installed model changes nothing: no download either.
  f.server.Set(false);
  h.Flush();
  EXPECT_FALSE(h.Exists("explore-index"));
  EXPECT_EQ(h.Text("explore-model/line"), "El motor de búsqueda local no está incluido en esta compilación.");
  EXPECT_FALSE(h.Exists("explore-model/download"));
  EXPECT_FALSE(h.Exists("explore-model/quantization"));

  // Installed stays true while Removing is set, so this checks that the removal takes precedence
  // over the index face. The server has to be available again first, or the previous case would
  // still be in force.
  model::ExploreStatus removing = installed();
  removing.Model.Removing = true;
  f.server.Set(true);
  f.status.Set(removing);
  h.Flush();
  // The empty path lists the children at the root, so the exact match also proves that neither the
  // model panel nor the index panel is left.
  EXPECT_EQ(h.ChildKeys(""), std::vector<std::string>{"removing-model"});
  EXPECT_EQ(h.Text("removing-model"), "Borrando el modelo y el índice…");
}

// The label is chosen by precedence: paused, then battery, failure, running, not yet measured,
// nothing to index, up to date and finally between batches. Each case sets the flags that a wrong
// order would pick up first. With the index neither on nor paused, the label leaves out the count
// even though 1200 of 5000 are done.
TEST(ExploreStatus, IndexLabel) {
  struct Case {
    const char* name;
    bool enabled, paused;
    model::ExploreProgress p;
    std::string label;
  };
  auto progress = [](int done, int total, bool ready = true) {
    model::ExploreProgress p;
    p.Done = done;
    p.Total = total;
    p.Ready = ready;
    return p;
  };
  // All three flags at once: the paused case shows that a pause beats them, and the battery case
  // that saving power beats both failure and running.
  model::ExploreProgress everything = progress(1200, 5000);
  everything.OnBattery = everything.Failed = everything.Running = true;
  // Without the battery flag, the failure has to win over the pass that is still running.
  model::ExploreProgress failedRunning = progress(1200, 5000);
  failedRunning.Failed = failedRunning.Running = true;
  model::ExploreProgress running = progress(1200, 5000);
  running.Running = true;
  // "not measured" and "nothing to index" both have 0 of 0 and differ in Ready alone. The count is
  // added when there is a total, so a pause over 0 of 0 shows none.
  const std::vector<Case> cases = {
      {"paused", false, true, everything, "Q8 · Índice local en pausa · 1200 de 5000 correos"},
      {"paused with nothing to index", false, true, progress(0, 0), "Q8 · Índice local en pausa"},
      {"battery wins", true, false, everything, "Q8 · En pausa para ahorrar batería · 1200 de 5000 correos"},
      {"failure over a pass", true, false, failedRunning,
       "Q8 · No se pudo completar el índice local · 1200 de 5000 correos"},
      {"running", true, false, running, "Q8 · Indexando correo · 1200 de 5000 correos"},
      {"not measured", true, false, progress(0, 0, false), "Q8 · Preparando el índice local…"},
      {"nothing to index", true, false, progress(0, 0), "Q8 · Aún no hay correos para indexar"},
      {"up to date", true, false, progress(5000, 5000), "Q8 · Modelo instalado · Índice local al día · 5000 de 5000 correos"},
      {"between batches", true, false, progress(1200, 5000), "Q8 · Preparando el siguiente lote… · 1200 de 5000 correos"},
      {"off", false, false, progress(1200, 5000), "Q8 · Modelo instalado · Búsqueda por significado en este equipo."},
  };
  for (const Case& c : cases) {
    ExploreFixture f;
    model::ExploreStatus s = installed();
    // This replaces the whole progress, including the Ready that installed() set, so each case
    // decides it for itself.
    s.Progress = c.p;
    f.status.Set(s);
    f.enabled.Set(c.enabled);
    f.paused.Set(c.paused);
    EXPECT_EQ(indexLabel(f.v), c.label) << c.name;
  }
}

// A pause comes with enabled false and paused true. It keeps the count and the bar, unlike an
// index that is simply off, and its button says resume instead of activate.
TEST(ExploreStatus, PausedPartway) {
  ui::Harness h;
  ExploreFixture f;
  model::ExploreStatus s = installed(1200, 5000);
  s.Progress.Coverage = "Tramo indexado del 1/2/2025 al 3/1/2026";
  mountPanel(h, f, s, false, true);
  EXPECT_EQ(h.Text("explore-index/status/label"), "Q8 · Índice local en pausa · 1200 de 5000 correos");
  EXPECT_EQ(h.Text("explore-index/status/enable"), "Reanudar índice local");
  ASSERT_TRUE(h.Exists("explore-index/progress"));
  EXPECT_EQ(h.AccessibleName("explore-index/progress"), "Progreso del índice local");
  // 1200 of 5000 is 0.24.
  EXPECT_NEAR(ui::ShownFraction(*h.Find("explore-index/progress")).value_or(-1), 0.24, 1e-6);
  // While the bar shows, the coverage line is the sentence about searching.
  EXPECT_EQ(h.Text("explore-index/coverage"), "Ya puedes buscar por significado en los correos indexados.");
  // None of the actions of an enabled index may show during a pause; resuming is what the row
  // offers.
  for (const char* key : {"indexing", "retry", "extend", "pause"}) EXPECT_FALSE(h.Exists(std::string("status/") + key)) << key;
  h.Click("explore-index/status/enable");
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"index:true"});

  // Nothing indexed yet: the bar without the sentence.
  s.Progress.Done = 0;
  f.status.Set(s);
  h.Flush();
  EXPECT_TRUE(h.Exists("explore-index/progress"));
  EXPECT_FALSE(h.Exists("explore-index/coverage"));
}

// Covers which buttons, bar and coverage line go with each state. The bar needs an index that is
// on and unfinished; once 5000 of 5000 are done it goes away and the line shows the Coverage text
// of the status. A failure puts retry where the running mark or the extend button would be.
TEST(ExploreStatus, ActionsFollowTheIndexState) {
  struct Case {
    const char* name;
    bool enabled, paused;
    model::ExploreStatus s;
    // Compared as a whole and in order, so a button too many fails just like a missing one.
    std::vector<std::string> status;  // keys of the status row after the label
    bool bar;
    // Empty means that the line must not exist at all.
    std::string coverage;
  };
  model::ExploreStatus done = installed(5000, 5000);
  done.Progress.More = true;
  done.Progress.Coverage = "Tramo indexado del 1/2/2025 al 3/1/2026";
  model::ExploreStatus running = installed(1200, 5000);
  running.Progress.Running = true;
  model::ExploreStatus failed = installed(1200, 5000);
  failed.Progress.Failed = true;
  // Copied from done, so More is still set: the retry button has to replace extend, not join it.
  model::ExploreStatus doneFailed = done;
  doneFailed.Progress.Failed = true;
  const std::vector<Case> cases = {
      {"off", false, false, installed(1200, 5000), {"label", "enable"}, false, ""},
      {"on with nothing to index", true, false, installed(0, 0), {"label", "pause"}, false, ""},
      {"running", true, false, running, {"label", "indexing", "pause"}, true, "Ya puedes buscar por significado en los correos indexados."},
      {"failed", true, false, failed, {"label", "retry", "pause"}, true, "Ya puedes buscar por significado en los correos indexados."},
      {"done with older mail", true, false, done, {"label", "extend", "pause"}, false, "Tramo indexado del 1/2/2025 al 3/1/2026"},
      {"done but failed", true, false, doneFailed, {"label", "retry", "pause"}, false, "Tramo indexado del 1/2/2025 al 3/1/2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::Harness h;
    ExploreFixture f;
    mountPanel(h, f, c.s, c.enabled, c.paused);
    EXPECT_EQ(h.ChildKeys("explore-index/status"), c.status);
    EXPECT_EQ(h.Exists("explore-index/progress"), c.bar);
    EXPECT_EQ(h.Exists("explore-index/coverage"), !c.coverage.empty());
    if (!c.coverage.empty()) {
      EXPECT_EQ(h.Text("explore-index/coverage"), c.coverage);
    }
  }
  // Neither on nor paused, the button says activate; PausedPartway has the other text for the same
  // button.
  ui::Harness h;
  ExploreFixture f;
  mountPanel(h, f, installed(), false);
  EXPECT_EQ(h.Text("explore-index/status/enable"), "Activar índice local");
}

// The test plays the owner of the view: the click just records the request, and the button is
// blocked once ExtendingFrom holds the number that was asked for. Removal is blocked with it, but
// pausing stays possible. Setting ExtendingFrom back to 0 frees both.
TEST(ExploreStatus, ExtendingWaitsForThePendingExtension) {
  ui::Harness h;
  ExploreFixture f;
  model::ExploreStatus s = installed(5000, 5000);
  s.Progress.More = true;
  mountPanel(h, f, s, true);
  h.Click("explore-index/status/extend");
  // The 5000 is both the done count and the total here, so this does not tell which of the two is
  // passed.
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"extend:5000"});
  f.extending.Set(5000);
  h.Flush();
  EXPECT_FALSE(h.Enabled("explore-index/status/extend"));
  EXPECT_FALSE(h.Enabled("explore-index/model-actions/remove-model"));
  EXPECT_TRUE(h.Enabled("explore-index/status/pause"));
  f.extending.Set(0);
  h.Flush();
  EXPECT_TRUE(h.Enabled("explore-index/status/extend"));
  EXPECT_TRUE(h.Enabled("explore-index/model-actions/remove-model"));
}

// While Changing holds, the buttons of each state stay in place but are disabled, so the row keeps
// its shape. They come back when it clears, without mounting again.
TEST(ExploreStatus, EveryActionWaitsWhileChanging) {
  struct Case {
    bool enabled, paused;
    std::vector<std::string> buttons;
  };
  model::ExploreStatus s = installed(5000, 5000);
  s.Progress.More = true;
  const std::vector<Case> cases = {
      {true, false, {"status/pause", "status/extend", "model-actions/remove-model"}},
      {false, false, {"status/enable", "model-actions/remove-model"}},
      {false, true, {"status/enable", "model-actions/remove-model"}},
  };
  for (const Case& c : cases) {
    ui::Harness h;
    ExploreFixture f;
    // Set before mounting, so the buttons have to be disabled from their first build on.
    f.changing.Set(true);
    mountPanel(h, f, s, c.enabled, c.paused);
    for (const std::string& b : c.buttons) {
      ASSERT_TRUE(h.Exists("explore-index/" + b)) << b;
      EXPECT_FALSE(h.Enabled("explore-index/" + b)) << b;
    }
    // The first entry is the button that switches the index. Clicking it while disabled must reach
    // no callback.
    h.Click("explore-index/" + c.buttons[0]);
    EXPECT_TRUE(f.calls.Log().empty());
    f.changing.Set(false);
    h.Flush();
    for (const std::string& b : c.buttons) EXPECT_TRUE(h.Enabled("explore-index/" + b)) << b;
  }
}

// The first click just opens the question by setting ConfirmRemoval; nothing is called until the
// second one. Cancelling and confirming both close the question, and confirming alone calls
// Remove.
TEST(ExploreStatus, RemovalAsksFirst) {
  ui::Harness h;
  ExploreFixture f;
  model::ExploreStatus s = installed(10, 10);
  mountPanel(h, f, s, true);
  const std::string row = "explore-index/model-actions";
  EXPECT_FALSE(h.Exists(row + "/remove-failed"));
  h.Click(row + "/remove-model");
  EXPECT_TRUE(f.v.ConfirmRemoval.Peek());
  EXPECT_EQ(h.Text(row + "/confirm-text"), "Se borrarán el modelo y los vectores de búsqueda.");
  EXPECT_FALSE(h.Exists(row + "/remove-model"));
  h.Click(row + "/cancel-remove");
  EXPECT_FALSE(f.v.ConfirmRemoval.Peek());
  EXPECT_TRUE(h.Exists(row + "/remove-model"));
  // Asking and cancelling leave the log empty, so the single "remove" checked further down comes
  // from the confirmation.
  EXPECT_TRUE(f.calls.Log().empty());

  h.Click(row + "/remove-model");
  h.Click(row + "/confirm-remove");
  EXPECT_FALSE(f.v.ConfirmRemoval.Peek());
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"remove"});

  // A failed removal says so beside the button.
  s.Model.Failed = true;
  f.status.Set(s);
  h.Flush();
  EXPECT_EQ(h.Text(row + "/remove-failed"), "No se pudo borrar el modelo o el índice.");
  EXPECT_TRUE(h.Exists(row + "/remove-model"));
}

// The recorded retry changes no status, so the failed row is still there for the second click.
// Pausing goes through the same callback as enabling, with false.
TEST(ExploreStatus, RetryAndPauseCallBack) {
  ui::Harness h;
  ExploreFixture f;
  model::ExploreStatus s = installed(1200, 5000);
  s.Progress.Failed = true;
  mountPanel(h, f, s, true);
  h.Click("explore-index/status/retry");
  h.Click("explore-index/status/pause");
  EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"retry", "index:false"}));
}

// Each theme gives four images: results over a paused index, a running download, a failed word
// search, and the question before a removal. There are no comparisons here; a test fails when an
// image cannot be made.
TEST(ExploreShots, HitsAndPanelsInBothThemes) {
  InBothThemes([](ui::Harness& h, const std::string& dir, const std::string& mode) {
    ExploreFixture f;
    f.accounts.Set({{7, "ana@ejemplo.es"}});
    model::ExploreStatus s = installed(1200, 5000);
    f.status.Set(s);
    f.paused.Set(true);
    f.v.Query.Set("¿Cuándo quedamos en entregar la maqueta?");
    // Thread 12 is found by both halves, so its meaning hit is dropped and 21 is the one row in
    // that block. The empty fragment of 14 puts a two-line row beside the longer ones.
    f.words.hits = {Hit(12), Hit(14, "")};
    f.words.hits[1].Subject = "Re: Calendario de entregas del segundo trimestre y revisión de la maqueta con el cliente";
    f.means.hits = {Hit(12), Hit(21, "Te confirmo que la maqueta llega el viernes; el resto del material, la semana "
                                     "siguiente, cuando el cliente haya revisado los textos y las fotografías.")};
    f.means.hits[1].Sender = "Luis Gómez";
    f.means.hits[1].Date = "28/12/2025";
    h.Mount([&] { Explore(f.v); }, QSize(760, 620));
    f.Submit();
    h.Flush();
    // Puts the pointer over a row so that the image includes the tint.
    h.Hover("explore-results/words/14");
    EXPECT_TRUE(h.Screenshot(dir + "/explore-" + mode + ".png"));

    ExploreFixture d;
    model::ExploreStatus downloading;
    downloading.Model.Model = "Q8";
    downloading.Model.Downloading = true;
    // Shows as 251 of 605 MB, with the bar at about 0.42.
    downloading.Model.Bytes = 251000000;
    d.status.Set(downloading);
    d.words.hits = {};
    h.Mount([&] { Explore(d.v); }, QSize(760, 360));
    d.Submit();
    h.Flush();
    EXPECT_TRUE(h.Screenshot(dir + "/explore-download-" + mode + ".png"));

    ExploreFixture e;
    e.status.Set(installed(5000, 5000));
    e.enabled.Set(true);
    // The word half fails and the meaning half answers, so the image has the error and its retry
    // button above a normal row.
    e.words.failing = true;
    e.means.hits = {Hit(21)};
    h.Mount([&] { Explore(e.v); }, QSize(760, 420));
    e.Submit();
    h.Flush();
    EXPECT_TRUE(h.Screenshot(dir + "/explore-error-" + mode + ".png"));

    ExploreFixture r;
    r.status.Set(installed(5000, 5000));
    r.enabled.Set(true);
    // Opens the question directly, so no click is needed before the image.
    r.v.ConfirmRemoval.Set(true);
    // The panel is mounted without the section around it, so the column supplies the background
    // and the padding.
    h.Mount([&] { ui::Column(ui::Style().FullSize().Padding(16).Background(ui::Color(ui::Role::Background)), [&] { buildIndexStatus(r.v); }); },
            QSize(640, 120));
    EXPECT_TRUE(h.Screenshot(dir + "/explore-remove-" + mode + ".png"));
  });
}

}  // namespace
}  // namespace ostrel::render
