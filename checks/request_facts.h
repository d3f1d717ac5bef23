// What the request handler hands to the request checks and to learning.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/ip_address.h"
#include "base/span.h"

namespace bastivo {

// One header line of a head: its name and its value without the blanks
// before it.
struct HeaderField {
  Span name;
  Span value;
};

struct RequestFacts {
  Span method;         // the request line's method token
  Span target;         // the whole request target as received, query included
  Span query;          // the bytes after the first '?' of the path; empty when none
  Span cookie;         // header values; absent headers have length 0
  Span user_agent;
  Span authorization;
  Span referer;
  IpAddress client_ip;  // the client's address; an IPv4 client as plain IPv4
  // The head's header lines, for the rules of cookies and headers: those
  // the parser kept, in order, and the bytes of any lines beyond them
  // ("name: value" lines, each ended by a line feed). None for a request
  // known by its target alone (a replayed log line).
  const HeaderField* headers = nullptr;
  std::size_t header_count = 0;
  Span more_headers;
};

}  // namespace bastivo
