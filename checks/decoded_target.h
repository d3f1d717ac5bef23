// The decoded view of a request target: what the application behind the
// firewall will make of it, so that a rule written once catches every
// spelling of its keyword.
//
// The view is built from the raw target in this order:
//
// 1. The path (up to the raw target's first '?') and the query (from that
//    '?' on) are decoded apart; in the query, a raw '+' is a blank (a '+'
//    that decoding makes, from %2B, stays a '+').
// 2. Rounds of decoding, at most kDecodeRounds, repeated while a round
//    changes something: %XX (two hex digits, either case) and %uXXXX (four
//    hex digits; the code point as UTF-8, full-width forms as ASCII), then
//    overlong UTF-8 forms of ASCII (C0/C1 xx, E0 80-81 xx, F0 80 80-81 xx)
//    and the full-width forms U+FF01..U+FF5E folded to their ASCII byte.
//    Escapes still present after the last round stay as they are.
//    Malformed escapes ("%", "%4", "%zz", "%u12", a %u surrogate) are kept
//    byte for byte.
// 3. Backslash becomes slash.
// 4. SQL comment delimiters: "/*", with a directly following '!' and up to
//    six version digits ("/*!50000"), and the next "*/" each become a
//    blank; what lies between is kept ("un/**/ion" gives "un  ion", then
//    "un ion"; "/*!50000select*/" gives " select "). A "/*" with no "*/"
//    after it is kept as it is. "--" and "#" are NOT touched: what follows
//    them is still code to every interpreter other than SQL.
// 5. Blanks: space, tab, CR, LF, VT, FF, U+00A0 (C2 A0, or a lone A0 byte
//    that is no part of a UTF-8 character) and U+3000 (the full-width
//    blank). A run of them becomes one byte: a line feed when the run holds
//    a CR or LF, else a space. Rules match blanks with \s.
//
// Letters keep their case: rules that want either case say (?i).
//
// Beside the view stands the file path, what file type rules read: the
// decoded path up to a raw '#' (the fragment, which backends drop) and up to
// a NUL byte (where a C library ends the name), normalised as the backend
// maps it to a file (checks/served_path.h: ';' parameters, "." and ".."
// segments, repeated slashes).
#pragma once

#include <cstddef>

#include "base/span.h"

namespace bastivo {

// Rounds of percent-decoding: enough for a double- or triple-encoded
// keyword, bounded so that a target cannot make decoding loop.
constexpr int kDecodeRounds = 3;

// A request head, and so its target, is at most this long.
constexpr std::size_t kDecodedCapacity = 16384;

struct DecodedTarget {
  // The view: bytes of buffer, or the raw target itself when decoding
  // changes nothing (then no copy is made).
  Span view;
  // The decoded path: the view's bytes up to the decoded query.
  Span path;
  // The file the path names: path, or bytes of file_buffer where cutting or
  // normalising changed it.
  Span file_path;
  // The view differs from the raw target.
  bool decoded = false;
  // The raw target was longer than the buffer: the view holds the decoded
  // first kDecodedCapacity bytes only.
  bool truncated = false;
  char buffer[kDecodedCapacity];
  char file_buffer[kDecodedCapacity];
};

// Builds the decoded view of target into out. Never allocates; a target
// with nothing to decode costs one scan of its bytes.
void decode_target(Span target, DecodedTarget& out);

// Undoes the escapes of one piece of a target, in[0, n), into out (room for
// n bytes: the result is never longer): the percent-decoding rounds and the
// folds of step 2, with query set also a raw '+' as a blank (step 1). The
// later steps, which make a view for patterns (slashes, comment delimiters,
// blank runs), are left out: a parser reads those itself. Returns the length
// written.
std::size_t decode_escapes(const char* in, std::size_t n, char* out, bool query);

// True when target holds a byte that decoding might change.
bool target_needs_decoding(Span target);

// The decoded view of one value of a request (a parameter of a query or a
// form, a cookie, a header, a value of a body), decoded as the query of the
// target is, with a raw '+' a blank where plus says so (the syntax of
// queries and forms): steps 2 to 5 above. Writes at most n bytes to out
// (which must not overlap in) and returns the length written. A value that
// target_needs_decoding finds nothing in is its own view.
std::size_t decode_value(const char* in, std::size_t n, char* out, bool plus);

}  // namespace bastivo
