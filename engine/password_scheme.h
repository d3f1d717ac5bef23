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

// password_matches in two steps, so that the slow hash can run elsewhere
// than on the event loop.
constexpr std::size_t kPasswordKeySize = 32;
enum class PasswordCheck { match, mismatch, slow };
// Answers what costs next to nothing: plain and "{SHA}" secrets, and slow
// ones whose success the calling thread remembers. Otherwise returns slow,
// with key (kPasswordKeySize bytes) naming the pair for password_remember.
PasswordCheck password_check_fast(Span password, Span secret, unsigned char* key);
// The slow hash itself (bcrypt, "$apr1$", SHA-crypt, yescrypt); any thread.
bool password_verify_slow(Span password, Span secret);
// Remembers a verified pair in the calling thread's cache.
void password_remember(const unsigned char* key);

}  // namespace bastivo
