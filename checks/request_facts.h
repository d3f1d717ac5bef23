// What the request handler hands to the request checks and to learning.
#pragma once

#include <cstdint>

#include "base/ip_address.h"
#include "base/span.h"

namespace bastivo {

struct RequestFacts {
  Span method;         // the request line's method token
  Span target;         // the whole request target as received, query included
  Span query;          // the bytes after the first '?' of the path; empty when none
  Span cookie;         // header values; absent headers have length 0
  Span user_agent;
  Span authorization;
  Span referer;
  IpAddress client_ip;  // the client's address; an IPv4 client as plain IPv4
};

}  // namespace bastivo
