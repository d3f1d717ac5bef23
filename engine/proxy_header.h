// The PROXY protocol header a balancer sends before a client's own bytes,
// naming the client it connected for: version 1 (one text line) and
// version 2 (binary).
//
// The reader is a pure function of the bytes received so far: it is called
// again as more arrive, says as early as it can that they cannot become a
// header, and never asks for more than the longest header it accepts, so a
// peer cannot make a connection hold more than kProxyHeaderMax bytes for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/ip_address.h"
#include "base/span.h"

namespace bastivo {

// The longest version 1 line, "PROXY TCP6 " with two full IPv6 addresses,
// two ports, the blanks and the line end.
constexpr std::size_t kProxyV1Max = 107;
// Version 2: the 16 fixed bytes and what follows them. Addresses take at
// most 216 bytes (a pair of Unix paths); the rest are TLVs (ALPN, the
// authority, a unique id, TLS facts), which a balancer keeps far below this.
constexpr std::size_t kProxyV2Fixed = 16;
constexpr std::size_t kProxyV2MaxLength = 4080;
constexpr std::size_t kProxyHeaderMax = kProxyV2Fixed + kProxyV2MaxLength;

enum class ProxyStatus : uint8_t {
  incomplete,  // the bytes so far begin a header; more must come
  done,        // a whole header, of header.length bytes
  invalid,     // these bytes are no header, nor the start of one
};

struct ProxyHeader {
  uint8_t version = 0;  // 1 or 2
  // The header names no client (version 1 UNKNOWN, version 2 LOCAL, or an
  // address family other than TCP over IPv4 or IPv6): the connection's
  // peer stands for itself.
  bool local = false;
  IpAddress source;
  IpAddress destination;
  uint16_t source_port = 0;
  uint16_t destination_port = 0;
  std::size_t length = 0;  // bytes of the header, TLVs included
};

// Reads a header from the start of bytes, all the bytes of the connection
// received so far. Bytes after a whole header are not looked at. On done,
// header holds what it says; on invalid, problem (when not null) says why
// in a few words. header is left alone unless the result is done.
ProxyStatus parse_proxy_header(Span bytes, ProxyHeader& header, const char** problem = nullptr);

// Whether bytes, the first bytes of a connection, are or may become the
// start of a PROXY header of either version: yes once a whole signature
// ("PROXY " or version 2's twelve bytes) is there, maybe while the bytes
// are a shorter part of one, no otherwise.
enum class ProxySignature : uint8_t { no, maybe, yes };
ProxySignature proxy_signature(Span bytes);

}  // namespace bastivo
