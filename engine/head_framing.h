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

#include "base/span.h"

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

// What the header lines of a head say about its framing, gathered as the
// parser reads each line (read_field_line), so that every line counts, also
// those beyond the slots the parser keeps.
struct FramingLines {
  // A line that peers would read differently (see frame_head): the head is
  // refused whatever the other lines say.
  bool malformed = false;
  // Lines ended by CR LF, lines ended by a bare LF (the request line among
  // them).
  bool crlf = false;
  bool bare_lf = false;
  bool have_length = false;
  uint64_t content_length = 0;
  bool have_coding = false;  // Transfer-Encoding was named
  bool chunked = false;      // chunked has been named; nothing may follow it
  int upgrade_lines = 0;
  int upgrade_protocols = 0;  // elements of their lists, empty ones included
  bool websocket = false;
  bool connection_upgrade = false;  // Connection names "upgrade"
  bool websocket_key = false;       // Sec-WebSocket-Key with a value
};

struct HeaderLines;
struct ParsedHead;

// Reads one field line, of a head (in_head) or of a trailer section, into
// lines: name is the line's bytes before its colon, raw_value those after it
// (its CR LF or LF not among them), value the value as the parser measures
// it (head_parser.h). The framing headers count only in a head.
void read_field_line(HeaderLines& lines, Span name, Span raw_value, Span value, bool in_head);

// Says how the body of a complete head is framed and what it asks to
// upgrade to, from head (as parse_head read it from buf). Returns 0 with out
// filled, or -1 when the head must be refused: Content-Length and
// Transfer-Encoding together, more than one Content-Length value (a list,
// or a second line, even of the same number), a Content-Length that is not
// a plain decimal number without leading zeros, a Transfer-Encoding whose
// last coding is not chunked (or that names chunked more than once), a
// header name that is empty or holds a byte other than the token
// characters of RFC 9110 (white space before its colon among them), a
// folded line (also one without a colon), a line of nothing but white space
// other than the empty line, a carriage return not followed by a line feed
// or a NUL byte anywhere in the head, and lines ended by CR LF beside lines
// ended by a bare LF.
int frame_head(const char* buf, const ParsedHead& head, Framing& out);

// Reads a whole trailer section as chunk_scan accepted it (field lines and
// the empty line, each ended by CR LF) into out, as the header lines of a
// head are read: the longest value of each limited header. Returns 0 when
// every line before the empty one is a field line whose name is a token, as
// in a head, and -1 otherwise.
int read_trailer_section(const char* section, std::size_t length, HeaderLines& out);

}  // namespace bastivo
