/*
 * Draws the panel for the local search model and its index, and switches between a removal notice,
 * the model panel and the index panel. buildIndexStatus picks the face from the status, and the
 * small helpers below build its rows. Text, bars and conditions read the view's getters inside
 * lambdas, so they follow the status without a rebuild of the whole panel. Those lambdas hold
 * their own copy of the view, because clicks and updates come after the builder has returned.
 * Clicks write ConfirmRemoval or SelectedModel, or leave through a callback whose effect comes
 * back through the getters.
 */
#include "app/panes/views/explore_status.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "app/common/views/widgets.h"
#include "app/panes/views/explore.h"
#include "ui/controls/buttons.h"
#include "ui/controls/sections.h"

namespace ostrel::render {
namespace {

using ui::Color;
using ui::Role;
using ui::Style;

const Style kLine = Style().FontSize(12).Color(Color(Role::SecondaryText)).Lines(2).Ellipsis().MinWidth(0);
const Style kGrowingLine = kLine.Grow();
const Style kPanelRow = Style().Row().FullWidth().Gap(8).Center();

// An unset getter counts as false, so a view that leaves out a flag still builds. Calling g() here
// rather than storing its value keeps the read inside whichever reactive lambda asked.
bool on(const ui::Getter<bool>& g) { return g && g(); }

// Without a Status getter this gives a default-constructed status. The result is a copy taken at
// the time of the call, so callers inside reactive lambdas must ask again rather than keep one
// from build time.
model::ExploreStatus status(const ExploreView& v) { return v.Status ? v.Status() : model::ExploreStatus{}; }

void call(const std::function<void()>& f) {
  if (f) f();
}

// The extension is offered only once the whole window is indexed and a
// pass neither runs nor has failed.
bool extendable(const model::ExploreProgress& p) {
  // Done == Total also holds at 0 of 0, so an empty window can be extended too, provided Ready and
  // More are set.
  return p.Ready && p.Done == p.Total && p.More && !p.Running && !p.Failed;
}

// The order of the tests is the priority: a missing engine hides any download state, and a running
// download hides a failure flag. With Bytes at 12,345,678 and ModelSize at 90,400,000 the line
// reads "Descargando modelo · 12 de 90 MB".
std::string modelLine(const ExploreView& v) {
  const model::ExploreModel m = status(v).Model;
  if (!on(v.ServerAvailable)) return "El motor de búsqueda local no está incluido en esta compilación.";
  if (m.Downloading) return fmt::format("Descargando modelo · {} de {} MB", m.Bytes / 1000000, modelMB(v));
  if (m.Failed) return "No se ha podido descargar el modelo de búsqueda.";
  return "Modelo de búsqueda por significado sin instalar";
}

// The conditions are separate, so several items can stand side by side, but extendable() requires
// neither Running nor Failed, so the extend button never joins the spinner or the retry button.
// With Enabled false, just the button that switches the index on remains.
void indexActions(const ExploreView& v) {
  auto changing = [v] { return on(v.Changing); };
  ui::Show([v] { return on(v.Enabled) && status(v).Progress.Running; },
           [] { ui::Spinner().Label("Indexando").Key("indexing"); });
  ui::Show([v] { return on(v.Enabled) && status(v).Progress.Failed; },
           [v] { ui::Button("Reintentar", [v] { call(v.Retry); }).Key("retry"); });
  ui::Show([v] { return on(v.Enabled) && extendable(status(v).Progress); }, [v, changing] {
    ui::Button("Ampliar al correo anterior",
               [v] {
                 // Read at the click, so Extend gets the total of that moment, and untracked,
                 // because a click handler has no display to refresh. The button is there only
                 // while Done equals Total, so this is also the number of indexed messages.
                 const int total = ui::Untrack([&] { return status(v).Progress.Total; });
                 if (v.Extend) v.Extend(total);
               })
        .Disabled([v, changing] { return changing() || (v.ExtendingFrom && v.ExtendingFrom() != 0); })
        .Key("extend");
  });
  ui::Show(
      [v] { return on(v.Enabled); },
      [v, changing] {
        ui::Button("Pausar índice local", [v] {
          if (v.SetIndex) v.SetIndex(false);
        }).Disabled(changing).Key("pause");
      },
      [v, changing] {
        // Starting and resuming are the same request, SetIndex(true); Paused changes nothing but
        // the wording.
        ui::Button([v] { return std::string(on(v.Paused) ? "Reanudar índice local" : "Activar índice local"); },
                   [v] {
                     if (v.SetIndex) v.SetIndex(true);
                   })
            .Disabled(changing)
            .Key("enable");
      });
}

void indexProgress(const ExploreView& v) {
  // Paused counts as well as Enabled, so progress stays visible during a pause. Total above 0 is
  // also what keeps the division for the bar below from having a zero divisor.
  auto counted = [v] { return (on(v.Enabled) || on(v.Paused)) && status(v).Progress.Total > 0; };
  ui::Show(counted, [v] {
    auto partial = [v] {
      const model::ExploreProgress p = status(v).Progress;
      return p.Done < p.Total;
    };
    // While Done is below Total there is a bar, plus a hint once at least one message is indexed;
    // after that the Coverage sentence takes their place, unless it is empty. Both texts can share
    // the key "coverage" because they sit in opposite branches.
    ui::Show(
        partial,
        [v] {
          ui::ProgressBar([v] {
            // Dividing as doubles matters: 1200 of 5000 gives 0.24, where integer division would
            // give 0 until the very end.
            const model::ExploreProgress p = status(v).Progress;
            return ui::Progress{static_cast<float>(static_cast<double>(p.Done) / static_cast<double>(p.Total))};
          })
              .Style(Style().FullWidth())
              .Label("Progreso del índice local")
              .Key("progress");
          ui::Show([v] { return status(v).Progress.Done > 0; }, [] {
            ui::Text("Ya puedes buscar por significado en los correos indexados.", kLine).Key("coverage");
          });
        },
        [v] {
          ui::Show([v] { return !status(v).Progress.Coverage.empty(); }, [v] {
            ui::Text([v] { return status(v).Progress.Coverage; }, kLine).Key("coverage");
          });
        });
  });
}

void removalRow(const ExploreView& v) {
  ui::Row(kPanelRow, [v] {
    ui::Show(
        [c = v.ConfirmRemoval] { return c.Get(); },
        [v] {
          ui::Text("Se borrarán el modelo y los vectores de búsqueda.", kGrowingLine.Color(Color(Role::Text)))
              .Key("confirm-text");
          ui::Button("Cancelar", [c = v.ConfirmRemoval] { c.Set(false); }).Key("cancel-remove");
          ui::Button(
              "Borrar modelo e índice",
              [v] {
                // The confirmation closes before the removal starts. The failure text sits in the
                // other branch of this row, so it could not appear if ConfirmRemoval were still
                // true.
                v.ConfirmRemoval.Set(false);
                call(v.Remove);
              },
              ui::ButtonKind::Danger)
              .Key("confirm-remove");
        },
        [v] {
          // Here Model.Failed is worded as a failed removal, while modelLine words it as a failed
          // download; this row is part of the index panel, which is shown with the model already
          // installed. The empty growing box takes the text's place so that the button keeps its
          // position in the row.
          ui::Show([v] { return status(v).Model.Failed; },
                   [] {
                     ui::Text("No se pudo borrar el modelo o el índice.", kGrowingLine.Color(Color(Role::Danger)))
                         .Key("remove-failed");
                   },
                   [] { ui::Box(Style().Grow()); });
          ui::Button("Borrar modelo…", [c = v.ConfirmRemoval] { c.Set(true); })
              .Disabled([v] { return on(v.Changing) || (v.ExtendingFrom && v.ExtendingFrom() != 0); })
              .Key("remove-model");
        });
  }).Key("model-actions");
}

}  // namespace

// Adding half a megabyte before the integer division does the rounding: 1,499,999 bytes give 1 and
// 1,500,000 give 2. An unset ModelSize counts as 0 and gives 0.
int64_t modelMB(const ExploreView& v) { return ((v.ModelSize ? v.ModelSize() : 0) + 500000) / 1000000; }

std::string indexLabel(const ExploreView& v) {
  const model::ExploreStatus s = status(v);
  const model::ExploreProgress& p = s.Progress;
  const bool enabled = on(v.Enabled);
  const bool paused = on(v.Paused);
  const char* state = "Modelo instalado · Búsqueda por significado en este equipo.";
  // The first match wins, so the order matters. A pause hides everything else, battery saving
  // hides a failure, and !Ready comes before Total == 0 so that a count not yet made is not
  // reported as an empty mailbox. With neither flag set, the initial text stays.
  if (paused) {
    state = "Índice local en pausa";
  } else if (enabled && p.OnBattery) {
    state = "En pausa para ahorrar batería";
  } else if (enabled && p.Failed) {
    state = "No se pudo completar el índice local";
  } else if (enabled && p.Running) {
    state = "Indexando correo";
  } else if (enabled && !p.Ready) {
    state = "Preparando el índice local…";
  } else if (enabled && p.Total == 0) {
    state = "Aún no hay correos para indexar";
  } else if (enabled && p.Done == p.Total) {
    state = "Modelo instalado · Índice local al día";
  } else if (enabled) {
    state = "Preparando el siguiente lote…";
  }
  std::string label = s.Model.Model + " · " + state;
  // The numbers are left out at a total of 0, where "0 de 0" would add nothing to the state text.
  if ((enabled || paused) && p.Total > 0) label += fmt::format(" · {} de {} correos", p.Done, p.Total);
  return label;
}

ui::Element& buildModelStatus(const ExploreView& v) {
  return ui::Column(Style().Column().FullWidth().Gap(5), [v] {
           ui::Row(kPanelRow, [v] {
             ui::Text([v] { return modelLine(v); }, kGrowingLine).Key("line");
             ui::Show(
                 [v] { return status(v).Model.Downloading; },
                 [v] { ui::Button("Cancelar descarga", [v] { call(v.CancelDownload); }).Key("cancel-download"); },
                 [v] {
                   ui::Show([v] { return on(v.ServerAvailable); }, [v] {
                     // The names are copied when the panel is built; Quantizations is a plain
                     // vector, not a getter, so a later change to it does not reach this list.
                     // Each name serves as both value and label.
                     OptionsFn<std::string> options = [q = v.Quantizations] {
                       std::vector<Option<std::string>> out;
                       for (const std::string& name : q) out.push_back({name, name});
                       return out;
                     };
                     Choice<std::string>([s = v.SelectedModel] { return s.Get(); }, std::move(options),
                                         [s = v.SelectedModel](const std::string& name) { s.Set(name); })
                         .Style(Style().Width(85).Shrink(0))
                         .Label("Cuantización del modelo")
                         .Key("quantization");
                     ui::Button([v] { return fmt::format("Descargar modelo ({} MB)", modelMB(v)); },
                                [v] { call(v.Download); })
                         .Key("download");
                   });
                 });
           }).Key("download-row");
           ui::Show([v] { return status(v).Model.Downloading; }, [v] {
             ui::ProgressBar([v] {
               const double size = static_cast<double>(v.ModelSize ? v.ModelSize() : 0);
               // An unknown size shows a moving bar rather than a fraction of nothing.
               if (size <= 0) return ui::Progress{};
               return ui::Progress{static_cast<float>(static_cast<double>(status(v).Model.Bytes) / size)};
             })
                 .Style(Style().FullWidth())
                 .Label("Progreso de descarga del modelo")
                 .Key("download-progress");
           });
         })
      .Key("explore-model");
}

ui::Element& buildReadyIndex(const ExploreView& v) {
  return ui::Column(Style().Column().FullWidth().Gap(5), [v] {
           ui::Row(kPanelRow, [v] {
             ui::Text([v] { return indexLabel(v); }, kGrowingLine).Key("label");
             indexActions(v);
           }).Key("status");
           indexProgress(v);
           removalRow(v);
         })
      .Key("explore-index");
}

void buildIndexStatus(const ExploreView& v) {
  // 0 removing, 1 the model panel, 2 the index panel; only a change of face rebuilds.
  ui::Dynamic<int>(
      [v] {
        // Removing is tested first, so the notice holds whatever Installed says in the meantime.
        // The condition below groups as (no engine or not installed) ? 1 : 2, so an installed
        // model without the engine still gets the model panel, with its line about the missing
        // engine.
        const model::ExploreModel m = status(v).Model;
        if (m.Removing) return 0;
        return !on(v.ServerAvailable) || !m.Installed ? 1 : 2;
      },
      [v](const int& face) {
        if (face == 0) {
          ui::Text("Borrando el modelo y el índice…", Style().FontSize(12)).Key("removing-model");
        } else if (face == 1) {
          buildModelStatus(v);
        } else {
          buildReadyIndex(v);
        }
      });
}

}  // namespace ostrel::render
