// UTF-8 and UTF-16 for the Windows calls: base's, under the platform's names.
#pragma once
#ifdef _WIN32

#include "base/text_win.h"

namespace ostrel::platform {

using base::LastErrorText;
using base::Narrow;
using base::Wide;

}  // namespace ostrel::platform

#endif
