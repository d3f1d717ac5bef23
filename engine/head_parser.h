// The request head parser: one pass over the request channel's buffer, in
// place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/span.h"
#include "checks/request_facts.h"
#include "engine/head_framing.h"

namespace bastivo {

constexpr int kHeaderSlots = 64;
constexpr int kHeadersStored = kHeaderSlots - 1;

// What the header lines of a head (or of a trailer section) say, gathered
// as each line is read, over every line: also those beyond the slots the
// parser keeps.
struct HeaderLines {
  // The longest value of each header that a buffer rule may limit, measured
  // as the parser measures a value; absent headers stay empty. The checks
  // measure these, and authentication reads its credentials from the one
  // Authorization line there may be.
  Span authorization;
  Span cookie;
  Span user_agent;
  Span referer;
  int authorization_lines = 0;
  // The last X-Forwarded-For line, and how many there are: what a trusted
  // forwarder says of the client (forwarded_for.h).
  Span forwarded_for;
  int forwarded_for_lines = 0;
  FramingLines framing;  // for frame_head
};

// Puts the values the buffer rules limit into facts, for the checks.
inline void put_limited_headers(const HeaderLines& lines, RequestFacts& facts) {
  facts.cookie = lines.cookie;
  facts.user_agent = lines.user_agent;
  facts.authorization = lines.authorization;
  facts.referer = lines.referer;
}

// The one record of a request head: the request line, the header lines, and
// what the framing, the length limits, authentication, the checks and the
// logs read of them.
struct ParsedHead {
  Span method;                        // first token of the request line
  Span target;                        // second token: the request target
  Span version;                       // the rest of the request line after the second token
  HeaderField headers[kHeaderSlots];  // in order of arrival; at most 63 filled
  int32_t header_count = 0;           // header lines seen, also those not stored
  int32_t head_length = 0;            // bytes through the line feed that ends the head
  HeaderLines lines;
};

// Parses the head at the start of buf. Returns head_length when buf holds a
// complete head, or -1 while the line that ends it has not arrived; nothing
// is kept between calls. Clears head first, then fills it as each line is
// complete, reading every header line once (read_field_line,
// head_framing.h).
int parse_head(const char* buf, std::size_t length, ParsedHead& head);

// Whether version is exactly "HTTP/1." and a digit: HTTP/1.x is all the
// firewall speaks.
bool version_is_valid(Span version);

}  // namespace bastivo
