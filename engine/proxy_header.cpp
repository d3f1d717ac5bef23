#include "engine/proxy_header.h"

#include <cstring>
#include <utility>

namespace bastivo {

namespace {

constexpr char kV1Signature[] = "PROXY ";
constexpr std::size_t kV1SignatureLength = sizeof kV1Signature - 1;
constexpr unsigned char kV2Signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};

// How many of the first bytes agree with signature, up to its length.
bool begins_like(Span bytes, const void* signature, std::size_t length) {
  const std::size_t n = bytes.size() < length ? bytes.size() : length;
  return std::memcmp(bytes.data(), signature, n) == 0;
}

ProxyStatus fail(const char** problem, const char* why) {
  if (problem != nullptr) *problem = why;
  return ProxyStatus::invalid;
}

// The next blank-separated word of line from at, moving at past it and the
// one blank after it.
Span word(Span line, std::size_t& at) {
  const std::size_t start = at;
  while (at < line.size() && line[at] != ' ') ++at;
  const Span w = line.substr(start, at - start);
  if (at < line.size()) ++at;
  return w;
}

// A port: 1 to 5 digits, no leading zero, at most 65535.
bool read_port(Span text, uint16_t& port) {
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
  uint32_t value = 0;
  for (const char d : text) {
    if (d < '0' || d > '9') return false;
    value = value * 10 + static_cast<uint32_t>(d - '0');
  }
  if (value > 0xFFFF) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// An address of the family the line names: dotted decimal for TCP4, the
// IPv6 text form for TCP6; never within brackets.
bool read_address(Span text, bool v6, IpAddress& address) {
  if (text.empty() || text.front() == '[') return false;
  if ((text.find(':') != Span::npos) != v6) return false;
  return parse_ip(text, address);
}

ProxyStatus parse_v1(Span bytes, ProxyHeader& header, const char** problem) {
  // Only printable text may come before the line end; a carriage return
  // must be the line end's, and its line feed the line's 107th byte at the
  // latest.
  std::size_t end = Span::npos;
  for (std::size_t i = kV1SignatureLength; i < bytes.size() && i + 1 < kProxyV1Max; ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b == '\r') {
      if (i + 1 >= bytes.size()) return ProxyStatus::incomplete;
      if (bytes[i + 1] != '\n') return fail(problem, "a carriage return without a line feed");
      end = i;
      break;
    }
    if (b < 0x20 || b > 0x7E) return fail(problem, "a byte that is not printable text");
  }
  if (end == Span::npos) {
    if (bytes.size() + 1 >= kProxyV1Max) return fail(problem, "no line end within 107 bytes");
    return ProxyStatus::incomplete;
  }
  const Span line = bytes.substr(kV1SignatureLength, end - kV1SignatureLength);
  std::size_t at = 0;
  const Span protocol = word(line, at);
  ProxyHeader h;
  h.version = 1;
  h.length = end + 2;
  if (protocol == "UNKNOWN") {
    // Whatever follows is to be ignored.
    h.local = true;
    header = h;
    return ProxyStatus::done;
  }
  if (protocol != "TCP4" && protocol != "TCP6") return fail(problem, "a protocol other than TCP4, TCP6 or UNKNOWN");
  const bool v6 = protocol == "TCP6";
  if (!read_address(word(line, at), v6, h.source)) return fail(problem, "a source that is no address of its family");
  if (!read_address(word(line, at), v6, h.destination)) {
    return fail(problem, "a destination that is no address of its family");
  }
  if (!read_port(word(line, at), h.source_port)) return fail(problem, "a source port that is no port");
  // The last word runs to the line end: a blank after it is one too many.
  const std::size_t last = at;
  if (!read_port(word(line, at), h.destination_port) || line.substr(last).find(' ') != Span::npos) {
    return fail(problem, "a destination port that is no port, or more after it");
  }
  if (line.empty() || line[line.size() - 1] == ' ') return fail(problem, "a blank before the line end");
  header = h;
  return ProxyStatus::done;
}

uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

ProxyStatus parse_v2(Span bytes, ProxyHeader& header, const char** problem) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() > 12 && (b[12] >> 4) != 2) return fail(problem, "a version other than 2");
  const unsigned command = bytes.size() > 12 ? (b[12] & 0x0F) : 0;
  if (command > 1) return fail(problem, "a command other than LOCAL or PROXY");
  if (bytes.size() < kProxyV2Fixed) return ProxyStatus::incomplete;
  const unsigned family = b[13] >> 4;
  const unsigned transport = b[13] & 0x0F;
  const std::size_t length = be16(b + 14);
  if (length > kProxyV2MaxLength) return fail(problem, "a length past the most accepted");
  if (family > 3 || transport > 2) return fail(problem, "an unknown address family or transport");
  // What the addresses of the family take.
  const std::size_t needed = family == 1 ? 12 : family == 2 ? 36 : family == 3 ? 216 : 0;
  if (length < needed) return fail(problem, "a length too short for its addresses");
  if (command == 1 && transport == 2) return fail(problem, "a datagram connection");
  if (bytes.size() < kProxyV2Fixed + length) return ProxyStatus::incomplete;

  ProxyHeader h;
  h.version = 2;
  h.length = kProxyV2Fixed + length;
  const unsigned char* a = b + kProxyV2Fixed;
  // LOCAL: the balancer's own connection (a health check). An unspecified
  // family or a Unix socket names no address the firewall could use.
  if (command == 0 || transport == 0 || family == 0 || family == 3) {
    h.local = true;
  } else if (family == 1) {
    h.source = IpAddress::v4((uint32_t{a[0]} << 24) | (uint32_t{a[1]} << 16) | (uint32_t{a[2]} << 8) | a[3]);
    h.destination = IpAddress::v4((uint32_t{a[4]} << 24) | (uint32_t{a[5]} << 16) | (uint32_t{a[6]} << 8) | a[7]);
    h.source_port = be16(a + 8);
    h.destination_port = be16(a + 10);
  } else {
    std::memcpy(h.source.bytes.data(), a, 16);
    std::memcpy(h.destination.bytes.data(), a + 16, 16);
    h.source_port = be16(a + 32);
    h.destination_port = be16(a + 34);
  }
  // The TLVs after the addresses are skipped with the rest of the header.
  header = h;
  return ProxyStatus::done;
}

}  // namespace

ProxyStatus parse_proxy_header(Span bytes, ProxyHeader& header, const char** problem) {
  if (bytes.empty()) return ProxyStatus::incomplete;
  if (begins_like(bytes, kV1Signature, kV1SignatureLength)) {
    if (bytes.size() < kV1SignatureLength) return ProxyStatus::incomplete;
    return parse_v1(bytes, header, problem);
  }
  if (begins_like(bytes, kV2Signature, sizeof kV2Signature)) {
    if (bytes.size() <= sizeof kV2Signature) return ProxyStatus::incomplete;
    return parse_v2(bytes, header, problem);
  }
  return fail(problem, "no PROXY signature");
}

ProxySignature proxy_signature(Span bytes) {
  if (bytes.empty()) return ProxySignature::maybe;
  for (const auto& [signature, length] : {std::pair<const void*, std::size_t>{kV1Signature, kV1SignatureLength},
                                          std::pair<const void*, std::size_t>{kV2Signature, sizeof kV2Signature}}) {
    if (!begins_like(bytes, signature, length)) continue;
    return bytes.size() >= length ? ProxySignature::yes : ProxySignature::maybe;
  }
  return ProxySignature::no;
}

}  // namespace bastivo
