// Browser sign-in: the authorisation-code flow with PKCE (S256) through the
// system browser and a loopback redirect listener, and the identity read
// from the ID token.
#pragma once

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "oauth/grant.h"

namespace ostrel::oauth {

struct Identity {
  std::string Email;
  std::string Name;     // may be empty
  std::string Picture;  // an address, may be empty
};

// Opens the authorisation address in the browser.
using Opener = std::function<base::Status(const std::string& url)>;

struct SignedIn {
  oauth::Grant Grant;
  oauth::Identity Identity;
};

// Signs in with provider p and client c; hint is the address the user typed
// (may be empty). Listens on 127.0.0.1 (and ::1 on the same port when the
// system allows) at a port of the system's choice, hands the authorisation
// address to open, and waits at most 10 minutes or until ctx ends for the
// browser to come back; the browser gets a Spanish result page. Blocks the
// calling thread throughout. Errors carry the texts users see ("falta el ID
// de cliente de %s", "abrir el navegador: %w", "no se completó el inicio de
// sesión: %w", "canjear el código: %w", "%s no dio acceso sin conexión", the
// provider's refusal…). wall: the clock the token's expiry is counted on.
base::Result<SignedIn> SignIn(const base::Context& ctx, const Provider& p, const Client& c,
                              const std::string& hint, const Opener& open,
                              const base::WallClock& wall = base::SystemWallClock());

// The account in the token's "id_token" (its payload read, its signature
// not checked: it came straight from the token endpoint over verified TLS).
// "email", else a "preferred_username" holding "@"; without an address it
// fails with "el proveedor no dio la dirección de la cuenta", *partial then
// holding the name and picture.
base::Result<Identity> IdentityOf(const Token& t, Identity* partial = nullptr);

// The sign-in result page: success when err is empty, else the error text.
std::string resultPage(const std::string& err);
// The text a refusal of the provider reaches the user as.
std::string refusalText(const std::string& code, const std::string& description, const Provider& p,
                        const std::string& clientID);

}  // namespace ostrel::oauth
