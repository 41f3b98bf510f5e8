// The toolkit's controls, in one include for views.
#pragma once

#include "ui/controls_access.h"
#include "ui/controls_buttons.h"
#include "ui/controls_choice.h"
#include "ui/controls_forms.h"
#include "ui/controls_icons.h"
#include "ui/controls_inputs.h"
#include "ui/controls_native.h"
#include "ui/controls_overlays.h"
#include "ui/controls_sections.h"
#include "ui/controls_shortcuts.h"
#include "ui/controls_split.h"
#include "ui/controls_tokens.h"
#include "ui/controls_windows.h"
