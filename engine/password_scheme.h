// The schemes of password file secrets.
#pragma once

#include <cstddef>

#include "base/span.h"

namespace bastivo {

// Bytes of a password file line that count, and of decoded credentials.
constexpr std::size_t kAuthPieceMax = 511;

// Compares a password with the secret of a password file line: bcrypt
// ("$2y$", "$2a$", "$2b$"), Apache MD5 ("$apr1$") and "{SHA}" through
// libaprutil, SHA-crypt and yescrypt ("$5$", "$6$", "$y$") through
// libxcrypt, or plain text (compared in constant time) when the secret is
// none of these. A password or secret holding a NUL byte matches only as
// plain text. Returns true on a match. Safe to call from several threads
// at once.
// Recent successful slow verifications (the crypt_r schemes and "$apr1$")
// are remembered per thread, keyed by the secret, so that a browser sending
// the same credentials with every request pays for the hash once.
bool password_matches(Span password, Span secret);

}  // namespace bastivo
