/*
 * Defines the shared error that Source::step returns for "invalid_grant".
 */
#include "oauth/session_expired.h"

namespace ostrel::oauth {

const base::Error ErrSessionExpired("la sesión ha caducado: vuelve a iniciar sesión en la cuenta");

}  // namespace ostrel::oauth
