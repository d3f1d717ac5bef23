// HTTP Basic authentication of request heads against password files.
#pragma once

#include "base/span.h"

namespace bastivo {

struct Connection;

// Checks the connection's current request head. path is the path of the
// split request target (possibly empty). Returns 1 to let the request go on
// (c.user then names the accepted user, or is empty where no password file
// applies). Returns 0 after it has answered 401 (send_error) and ended the
// connection. Returns 2 when the password needs a slow hash, which the
// workers now make (c.auth_waiting): the head is checked again, from the
// start, once the verdict is in. With site-wide authentication off, the
// file for path is the BASE/auth/site/<directory>/.htpasswd of the deepest
// directory along path that has one, path decoded and normalised as a
// backend server maps it; a path holding a NUL byte once decoded is
// refused.
int check_basic_auth(Connection& c, Span path);

}  // namespace bastivo
