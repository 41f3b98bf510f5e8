// The one error that says an account must be signed in again.
#pragma once

#include "base/error.h"

namespace ostrel::oauth {

// "la sesión ha caducado: vuelve a iniciar sesión en la cuenta". Recognised
// by identity (base::Is), also through wrapping ("%w (%v)"); another error
// that merely carries the same text is not this one.
extern const base::Error ErrSessionExpired;

}  // namespace ostrel::oauth
