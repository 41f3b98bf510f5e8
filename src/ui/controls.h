// The toolkit's controls, in one include for views.
#pragma once

#include "ui/controls/access.h"
#include "ui/controls/buttons.h"
#include "ui/controls/choice.h"
#include "ui/controls/forms.h"
#include "ui/controls/icons.h"
#include "ui/controls/inputs.h"
#include "ui/controls/native.h"
#include "ui/controls/overlays.h"
#include "ui/controls/sections.h"
#include "ui/controls/shortcuts.h"
#include "ui/controls/split.h"
#include "ui/controls/tokens.h"
#include "ui/controls/windows.h"
