// The panel under the explore filters: where the meaning search stands and
// the actions that go with it (download or cancel the search model, switch
// the local vector index on, pause or resume it, retry a failed pass, extend
// it to older mail, remove model and vectors after a confirmation). Built
// from the explore view's props; it writes only ConfirmRemoval.
#pragma once

#include <cstdint>
#include <string>

#include "ui/element.h"

namespace ostrel::render {

struct ExploreView;

// The panel, in one of three faces that follow the status: "Borrando el
// modelo y el índice…" while the removal runs; the model panel while the
// engine is missing or the model is not installed; else the index panel.
void buildIndexStatus(const ExploreView& v);

// The model panel (key "explore-model"): the model line, the quantisation
// choice and the download button, or "Cancelar descarga" and a bar while a
// download runs. Without the local engine it only says so.
ui::Element& buildModelStatus(const ExploreView& v);

// The index panel (key "explore-index"): the index label with the actions
// that fit the state, the progress bar or the coverage sentence, and the
// removal button with its inline confirmation. Every action is disabled
// while Changing holds; extending and removing also while an extension is
// pending.
ui::Element& buildReadyIndex(const ExploreView& v);

// The index label: the model name, " · ", the index state and, while the
// index is on or paused with mail to index, " · 1200 de 5000 correos".
std::string indexLabel(const ExploreView& v);

// ModelSize in megabytes of 1,000,000 bytes, to the nearest one (a half
// goes up).
int64_t modelMB(const ExploreView& v);

}  // namespace ostrel::render
