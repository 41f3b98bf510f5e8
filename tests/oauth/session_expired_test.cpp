#include "oauth/session_expired.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace ostrel::oauth {
namespace {

TEST(SessionExpired, RecognisedByIdentityOnly) {
  EXPECT_EQ(ErrSessionExpired.Text(), "la sesión ha caducado: vuelve a iniciar sesión en la cuenta");
  auto refusal = base::Error("imap: NO [AUTHENTICATIONFAILED] Invalid credentials");
  auto wrapped = base::Errorf("%w (%v)", ErrSessionExpired, refusal);
  EXPECT_TRUE(base::Is(wrapped, ErrSessionExpired));
  EXPECT_TRUE(base::Is(base::Errorf("login: %w", wrapped), ErrSessionExpired));
  // The same text, or the text alone carried along, is not the error.
  EXPECT_FALSE(base::Is(base::Error(ErrSessionExpired.Text()), ErrSessionExpired));
  EXPECT_FALSE(base::Is(base::Errorf("login: %v", ErrSessionExpired), ErrSessionExpired));
}

}  // namespace
}  // namespace ostrel::oauth
