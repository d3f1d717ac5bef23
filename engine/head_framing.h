// Where a request's body ends, so that the next request head on the same
// connection is found where it begins and checked like the first.
//
// The firewall and the backend must agree on every message boundary, or a
// request hidden in what the firewall takes for a body reaches the backend
// unchecked. So a head whose framing a backend could read differently is
// refused outright, as request smuggling defences do.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bastivo {

enum class BodyKind : uint8_t {
  none,     // no body: the next head follows at once
  length,   // Content-Length bytes follow
  chunked,  // a chunked body follows
};

// What a request asks to switch its connection to (the Upgrade header).
enum class UpgradeKind : uint8_t {
  none,       // no Upgrade header: the connection stays HTTP/1.1
  websocket,  // a WebSocket handshake: Upgrade names websocket alone, Connection
              // holds the upgrade option and Sec-WebSocket-Key is there
  other,      // any other Upgrade: h2c, a protocol list, a handshake that lacks a part
};

struct Framing {
  BodyKind kind = BodyKind::none;
  uint64_t length = 0;  // BodyKind::length only
  UpgradeKind upgrade = UpgradeKind::none;
};

// Examines the raw bytes of a complete head (as accepted by parse_head) and
// says how its body is framed and what it asks to upgrade to. Returns 0 with
// out filled, or -1 when the head must be refused: Content-Length and
// Transfer-Encoding together, more than one Content-Length value (a list, or
// a second line, even of the same number), a Content-Length that is not a
// plain decimal number without leading zeros,
// a Transfer-Encoding whose last coding is not chunked (or that names chunked
// more than once), a header name that is empty or holds a byte other than
// the token characters of RFC 9110 (white space before its colon among
// them), a folded line (also one without a colon), a line of nothing but
// white space other than the empty line, a carriage return not followed by a
// line feed or a NUL byte anywhere in the head, and lines ended by CR LF
// beside lines ended by a bare LF.
int frame_head(const char* head, std::size_t length, Framing& out);

// Examines a whole trailer section as chunk_scan accepted it (field lines and
// the empty line, each ended by CR LF). Returns 0 when every line before the
// empty one is a field line whose name is a token, as in a head, and -1
// otherwise.
int check_trailer_section(const char* section, std::size_t length);

}  // namespace bastivo
