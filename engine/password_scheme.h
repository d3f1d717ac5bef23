// The schemes of password file secrets.
#pragma once

#include <cstddef>

#include "base/span.h"

namespace bastivo {

// Bytes of a password file line that count, and of decoded credentials.
constexpr std::size_t kAuthPieceMax = 511;

// Compares a password with the secret of a password file line: bcrypt,
// SHA-crypt, yescrypt (through crypt_r), Apache MD5 ("$apr1$"), "{SHA}", or
// plain text when the secret is none of these. Returns true on a match.
// Recent successful slow verifications (the crypt_r schemes and "$apr1$")
// are remembered per thread, keyed by the secret, so that a browser sending
// the same credentials with every request pays for the hash once.
bool password_matches(Span password, Span secret);

}  // namespace bastivo
