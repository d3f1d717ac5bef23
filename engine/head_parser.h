// The request head parser: one pass over the client buffer, in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/span.h"

namespace bastivo {

struct Connection;

struct HeaderField {
  Span name;
  Span value;
};

constexpr int kHeaderSlots = 64;
constexpr int kHeadersStored = kHeaderSlots - 1;

struct ParsedHead {
  Span method;   // first token of the request line
  Span target;   // second token: the request target
  Span version;  // the rest of the request line after the second token
  HeaderField headers[kHeaderSlots];  // in order of arrival; at most 63 filled
  int32_t header_count = 0;           // header lines seen, also those not stored
  int32_t head_length = 0;            // bytes through the line feed that ends the head
};

using HeaderCallback = void (*)(const HeaderField& field, Connection& connection);

// Parses the head at the start of buf. Returns head_length when buf holds a
// complete head, or -1 while the line that ends it has not arrived; nothing
// is kept between calls. Clears head first, then calls callback for every
// header line stored in a slot, as soon as the line is complete. callback
// may be null.
int parse_head(const char* buf, std::size_t length, ParsedHead& head, HeaderCallback callback,
               Connection* connection);

// The longest value of each header that a buffer rule may limit, over every
// line of a head (also the lines beyond the slots the parser keeps), and how
// many Authorization lines it holds. Each Span is the longest occurrence of
// its header, measured as the parser measures a value; absent headers stay
// empty.
struct LimitedHeaders {
  Span authorization;
  Span cookie;
  Span user_agent;
  Span referer;
  int authorization_lines = 0;
};

// Walks the header lines of a complete head of head_length bytes (one that
// frame_head accepted, so that every name is a token and no line is folded)
// and fills out.
void measure_limited_headers(const char* buf, std::size_t head_length, LimitedHeaders& out);

// The same over header lines alone, from the first byte of lines up to the
// first line without a colon: the trailer section of a chunked body, which
// check_trailer_section accepted.
void measure_limited_lines(const char* lines, std::size_t length, LimitedHeaders& out);

// Whether version is exactly "HTTP/1." and a digit: HTTP/1.x is all the
// firewall speaks.
bool version_is_valid(Span version);

// The header callback of the engine: copies the values of Authorization,
// Cookie, User-Agent and Referer into the connection.
void header_callback(const HeaderField& field, Connection& connection);

}  // namespace bastivo
