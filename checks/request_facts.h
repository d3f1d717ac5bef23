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

// The header lines of a head, those the parser kept and those beyond them,
// each handed to visit(name, value) until it returns false. Returns whether
// every line was visited.
template <typename Visit>
inline bool for_each_header(const RequestFacts& facts, Visit&& visit) {
  for (std::size_t i = 0; i < facts.header_count; ++i) {
    if (!visit(facts.headers[i].name, facts.headers[i].value)) return false;
  }
  Span rest = facts.more_headers;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    Span line = rest.substr(0, end);
    rest.remove_prefix(end == Span::npos ? rest.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == Span::npos) continue;
    Span value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    if (!visit(line.substr(0, colon), value)) return false;
  }
  return true;
}

}  // namespace bastivo
