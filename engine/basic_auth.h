// HTTP Basic authentication of request heads against password files.
#pragma once

#include "base/span.h"
#include "checks/verdict.h"

namespace bastivo {

struct Connection;

// Checks the connection's current request head. path is the path of the
// split request target (possibly empty). The verdict is passed to let the
// request go on (c.user then names the accepted user, or is empty where no
// password file applies); refused with 401 (with the reason "AUTH_FAILED"
// when the request carried credentials, and none when it carried none: a
// challenge to a request without credentials is how every browser starts);
// or pending when the password needs a slow hash, which the workers now
// make (c.password.waiting): the head is checked again, from the start, once
// their verdict is in. With site-wide authentication off, the file for path
// is the BASE/auth/site/<directory>/.htpasswd of the deepest directory along
// path that has one, path decoded and normalised as a backend server maps
// it; a path holding a NUL byte once decoded is refused.
Verdict check_basic_auth(Connection& c, Span path);

}  // namespace bastivo
