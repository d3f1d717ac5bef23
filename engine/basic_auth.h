// HTTP Basic authentication of request heads against password files.
#pragma once

#include <cstdint>

#include "config/site_config.h"

namespace bastivo {

struct Connection;

// Checks the connection's current request head. path is the path of the
// split request target (possibly empty). Returns 1 to let the request go on
// (c.user then names the accepted user, or is empty where no password file
// applies). Returns 0 after it has answered 401 (send_error) and ended the
// connection. With site-wide authentication off, the file for path is
// BASE/auth/site/<directory of path>/.htpasswd, the directory decoded and
// normalised as a backend server maps it; a path holding a NUL byte once
// decoded is refused.
int check_basic_auth(Connection& c, Span path);

// Compares a password with the secret of a password file line: bcrypt,
// SHA-crypt, yescrypt (through crypt_r), Apache MD5 ("$apr1$"), "{SHA}", or
// plain text when the secret is none of these. Returns true on a match.
bool password_matches(Span password, Span secret);

// The cache of recent successful slow verifications (the crypt_r schemes and
// "$apr1$") that password_matches keeps for the calling thread: how often it
// answered without hashing, and a way to empty it.
uint64_t password_cache_hits();
void password_cache_clear();

}  // namespace bastivo
