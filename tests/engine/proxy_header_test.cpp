/*
 * Holds the PROXY protocol header parser to two tables, one of headers it must read and one of
 * bytes it must refuse. Parameterized tests feed each row to parse_proxy_header one byte longer at
 * a time, as a slow connection might deliver it, and check the status at each cut. Since the
 * parser is handed the bytes from their start on each call, the tests keep no parser state between
 * cuts. Two plain tests then pin the byte at which oversized input is refused and the three
 * answers of proxy_signature.
 */
#include "engine/proxy_header.h"

#include <gtest/gtest.h>

#include <string>

namespace bastivo {
namespace {

using namespace std::string_literals;

// Version 2's twelve signature bytes.
const std::string kV2 = "\r\n\r\n\0\r\nQUIT\n"s;

// A version 2 header: signature, version and command, family and transport,
// the length of what follows (written as given, so that a wrong one can be
// made), then rest.
std::string v2(unsigned char version_command, unsigned char family, const std::string& rest,
               int length = -1) {
  // A negative length means the true size of rest; 0 is a length in its own right and is written
  // as given.
  const std::size_t n = length < 0 ? rest.size() : static_cast<std::size_t>(length);
  // The length goes out high byte first: 12 address bytes give 00 0C, and 0xFFFF gives FF FF. It
  // counts only what follows these 16 bytes, not the signature or the fields before it.
  return kV2 + std::string(1, static_cast<char>(version_command)) + std::string(1, static_cast<char>(family)) +
         std::string(1, static_cast<char>(n >> 8)) + std::string(1, static_cast<char>(n & 0xFF)) + rest;
}

// TCP over IPv4 from 192.0.2.7:51000 to 198.51.100.1:443.
const std::string kV4Addresses = "\xC0\x00\x02\x07\xC6\x33\x64\x01\xC7\x38\x01\xBB"s;
// TCP over IPv6 from 2001:db8::7 port 51000 to 2001:db8::1 port 443.
const std::string kV6Addresses =
    "\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x07"s "\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01"s "\xC7\x38\x01\xBB"s;
// Two TLVs: ALPN "h2" and a unique id.
const std::string kTlvs = "\x01\x00\x02" "h2\x05\x00\x04" "abcd"s;

// One header that must be read, with the values expected from it. When source is null the test
// stops after version and local, so the address and port fields of such a row are not compared.
struct Accepted {
  const char* name;
  std::string header;
  uint8_t version;
  bool local;
  const char* source;  // null: local
  uint16_t source_port;
  const char* destination;
  uint16_t destination_port;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of a dump
// of the struct's bytes.
void PrintTo(const Accepted& c, std::ostream* os) { *os << c.name; }

// The longest TCP6 line: 11 bytes up to the first address, 39 + 1 + 39 + 1 for the addresses, 5 +
// 1 + 5 for the ports and 2 for the line end make 104.
const std::string kLongestV1 =
    "PROXY TCP6 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff 65535 65535\r\n";

// Rows are built from kV2, the address strings and kLongestV1 during initialization, so those must
// stay defined above this table. Two rows sit exactly on a bound: 14 + 91 + 2 bytes make an
// UNKNOWN line of 107, and 12 address bytes plus kProxyV2MaxLength - 12 zeros make the largest
// version 2 length.
const Accepted kAccepted[] = {
    {"v1_tcp4", "PROXY TCP4 192.0.2.7 198.51.100.1 51000 443\r\n", 1, false, "192.0.2.7", 51000, "198.51.100.1",
     443},
    {"v1_tcp6", "PROXY TCP6 2001:db8::7 2001:db8::1 51000 443\r\n", 1, false, "2001:db8::7", 51000, "2001:db8::1",
     443},
    {"v1_tcp6_mapped_is_ipv4", "PROXY TCP6 ::ffff:10.0.0.9 ::1 1 0\r\n", 1, false, "10.0.0.9", 1, "::1", 0},
    {"v1_longest", kLongestV1, 1, false, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535,
     "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535},
    {"v1_unknown", "PROXY UNKNOWN\r\n", 1, true, nullptr, 0, nullptr, 0},
    {"v1_unknown_with_words", "PROXY UNKNOWN ffff:: ffff:: 1 2\r\n", 1, true, nullptr, 0, nullptr, 0},
    {"v1_unknown_107_bytes", "PROXY UNKNOWN " + std::string(91, 'D') + "\r\n", 1, true, nullptr, 0, nullptr, 0},
    {"v2_tcp4", v2(0x21, 0x11, kV4Addresses), 2, false, "192.0.2.7", 51000, "198.51.100.1", 443},
    {"v2_tcp6", v2(0x21, 0x21, kV6Addresses), 2, false, "2001:db8::7", 51000, "2001:db8::1", 443},
    {"v2_tcp4_with_tlvs", v2(0x21, 0x11, kV4Addresses + kTlvs), 2, false, "192.0.2.7", 51000, "198.51.100.1", 443},
    {"v2_local_health_check", v2(0x20, 0x00, ""), 2, true, nullptr, 0, nullptr, 0},
    {"v2_local_with_addresses", v2(0x20, 0x11, kV4Addresses), 2, true, nullptr, 0, nullptr, 0},
    {"v2_unspecified_family", v2(0x21, 0x00, kTlvs), 2, true, nullptr, 0, nullptr, 0},
    {"v2_unix_stream", v2(0x21, 0x31, std::string(216, 'u')), 2, true, nullptr, 0, nullptr, 0},
    {"v2_longest", v2(0x21, 0x11, kV4Addresses + std::string(kProxyV2MaxLength - 12, '\0')), 2, false,
     "192.0.2.7", 51000, "198.51.100.1", 443},
};

class ProxyHeaderAccepted : public ::testing::TestWithParam<Accepted> {};

// Split at every byte: each shorter part asks for more, the whole header is
// read, and the client's own bytes after it are left for the request.
TEST_P(ProxyHeaderAccepted, EveryPrefixWaitsAndTheWholeIsRead) {
  const Accepted& c = GetParam();
  // Starts at 0, so no bytes at all must also be incomplete, and stops one short of the whole
  // header.
  for (std::size_t n = 0; n < c.header.size(); ++n) {
    // A fresh header for each cut, so that a length set at one cut cannot show up at the next.
    ProxyHeader h;
    const char* problem = nullptr;
    ASSERT_EQ(parse_proxy_header(Span(c.header.data(), n), h, &problem), ProxyStatus::incomplete)
        << n << " bytes: " << (problem ? problem : "");
    EXPECT_EQ(h.length, 0u) << "left alone while incomplete";
  }
  // The empty string shows that the parser needs no byte beyond the header to finish; the 5000
  // bytes show that the size bounds apply to the header and not to everything in the buffer.
  for (const std::string& after : {""s, "GET / HTTP/1.1\r\n"s, "\x16\x03\x01"s, std::string(5000, 'x')}) {
    const std::string bytes = c.header + after;
    ProxyHeader h;
    const char* problem = nullptr;
    ASSERT_EQ(parse_proxy_header(bytes, h, &problem), ProxyStatus::done) << (problem ? problem : "");
    // The length covers the whole header, signature included: 16 + 12 = 28 for v2_tcp4, whatever
    // comes after it.
    EXPECT_EQ(h.length, c.header.size());
    EXPECT_EQ(h.version, c.version);
    EXPECT_EQ(h.local, c.local);
    if (c.source == nullptr) continue;
    EXPECT_EQ(ip_text(h.source), c.source);
    EXPECT_EQ(h.source_port, c.source_port);
    EXPECT_EQ(ip_text(h.destination), c.destination);
    EXPECT_EQ(h.destination_port, c.destination_port);
  }
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Headers, ProxyHeaderAccepted, ::testing::ValuesIn(kAccepted),
                         [](const auto& info) { return std::string(info.param.name); });

struct Refused {
  const char* name;
  std::string bytes;
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

// Each row should break one rule while keeping the others. The line with a six-digit port is 105
// bytes, within the line bound, so its port is what refuses it; v1_unknown_108_bytes is 14 + 92 +
// 2, one past the bound. The two rows with an oversized length carry just 12 bytes after it, so
// the refusal has to come from the length field itself. A row with a zero byte inside needs the s
// suffix, or the string would end there.
const Refused kRefused[] = {
    {"plain_request", "GET / HTTP/1.1\r\n\r\n"},
    {"tls_client_hello", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"s},
    {"lower_case_signature", "proxy TCP4 1.2.3.4 5.6.7.8 1 2\r\n"},
    {"v1_unknown_protocol", "PROXY UDP4 1.2.3.4 5.6.7.8 1 2\r\n"},
    {"v1_tcp4_with_ipv6", "PROXY TCP4 ::1 ::1 1 2\r\n"},
    {"v1_tcp6_with_ipv4", "PROXY TCP6 1.2.3.4 5.6.7.8 1 2\r\n"},
    {"v1_bracketed_address", "PROXY TCP6 [::1] [::1] 1 2\r\n"},
    {"v1_port_too_large", "PROXY TCP4 1.2.3.4 5.6.7.8 65536 2\r\n"},
    {"v1_port_leading_zero", "PROXY TCP4 1.2.3.4 5.6.7.8 01 2\r\n"},
    {"v1_port_sign", "PROXY TCP4 1.2.3.4 5.6.7.8 +1 2\r\n"},
    {"v1_missing_port", "PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n"},
    {"v1_extra_word", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2 3\r\n"},
    {"v1_trailing_blank", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2 \r\n"},
    {"v1_double_blank", "PROXY TCP4  1.2.3.4 5.6.7.8 1 2\r\n"},
    {"v1_address_leading_zero", "PROXY TCP4 01.2.3.4 5.6.7.8 1 2\r\n"},
    {"v1_bare_line_feed", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\n"},
    {"v1_carriage_return_inside", "PROXY TCP4 1.2.3.4\r5.6.7.8 1 2\r\n"},
    {"v1_control_byte", "PROXY TCP4 1.2.3.4\t5.6.7.8 1 2\r\n"},
    {"v1_nul_byte", "PROXY TCP4 1.2.3.4\0 5.6.7.8 1 2\r\n"s},
    {"v1_port_six_digits", "PROXY TCP6 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff ffff:ffff:ffff:ffff:ffff:ffff:ffff:"
                            "ffff 65535 065535\r\n"},
    {"v1_no_line_end", "PROXY UNKNOWN " + std::string(200, 'a')},
    {"v1_unknown_108_bytes", "PROXY UNKNOWN " + std::string(92, 'D') + "\r\n"},
    {"v2_version_1", v2(0x11, 0x11, kV4Addresses)},
    {"v2_version_3", v2(0x31, 0x11, kV4Addresses)},
    {"v2_unknown_command", v2(0x22, 0x11, kV4Addresses)},
    {"v2_unknown_family", v2(0x21, 0x41, kV4Addresses)},
    {"v2_unknown_transport", v2(0x21, 0x13, kV4Addresses)},
    {"v2_datagram", v2(0x21, 0x12, kV4Addresses)},
    {"v2_tcp4_too_short", v2(0x21, 0x11, kV4Addresses.substr(0, 11))},
    {"v2_tcp6_too_short", v2(0x21, 0x21, kV4Addresses)},
    {"v2_length_past_most", v2(0x21, 0x11, kV4Addresses, static_cast<int>(kProxyV2MaxLength + 1))},
    {"v2_length_largest", v2(0x21, 0x11, kV4Addresses, 0xFFFF)},
    {"v2_signature_cut_by_request", "\r\n\r\nGET / HTTP/1.1\r\n"},
};

class ProxyHeaderRefused : public ::testing::TestWithParam<Refused> {};

// Refused as soon as the bytes so far cannot become a header, and from
// then on whatever follows; never read as one at any cut.
TEST_P(ProxyHeaderRefused, NoPrefixIsReadAndTheRefusalStays) {
  const Refused& c = GetParam();
  bool refused = false;
  // Runs up to and including the full size, unlike the loop for accepted headers, because the
  // complete bytes must not be read either.
  for (std::size_t n = 0; n <= c.bytes.size(); ++n) {
    ProxyHeader h;
    const char* problem = nullptr;
    const ProxyStatus status = parse_proxy_header(Span(c.bytes.data(), n), h, &problem);
    ASSERT_NE(status, ProxyStatus::done) << n << " bytes";
    if (refused) {
      ASSERT_EQ(status, ProxyStatus::invalid) << n << " bytes, after a refusal";
    }
    if (status == ProxyStatus::invalid) {
      refused = true;
      // Asserted rather than expected, since the next line dereferences the pointer.
      ASSERT_NE(problem, nullptr);
      EXPECT_NE(*problem, '\0');
    }
  }
  // Without this, a row that stayed incomplete to its last byte would pass, and a connection
  // sending it would be left waiting.
  EXPECT_TRUE(refused);
}

INSTANTIATE_TEST_SUITE_P(Headers, ProxyHeaderRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// A peer cannot make a connection hold more than the longest header for
// it: a version 1 line is refused at its 106th byte when that is no
// carriage return (its line feed would be past the 107th), a version 2
// header at its sixteenth byte when its length is past the most.
TEST(ProxyHeader, RefusesAtTheBoundOfEachVersion) {
  const std::string line = "PROXY UNKNOWN " + std::string(200, 'a');
  ProxyHeader h;
  // After 105 bytes the line could still end in time, with its carriage return as the 106th byte
  // and its line feed as the 107th.
  EXPECT_EQ(parse_proxy_header(Span(line.data(), kProxyV1Max - 2), h), ProxyStatus::incomplete);
  EXPECT_EQ(parse_proxy_header(Span(line.data(), kProxyV1Max - 1), h), ProxyStatus::invalid);
  const std::string big = v2(0x21, 0x11, kV4Addresses, 0xFFFF);
  // At fifteen bytes the high length byte, 0xFF, is already there, yet the answer is still
  // incomplete: the length is judged once both its bytes have arrived.
  EXPECT_EQ(parse_proxy_header(Span(big.data(), kProxyV2Fixed - 1), h), ProxyStatus::incomplete);
  EXPECT_EQ(parse_proxy_header(Span(big.data(), kProxyV2Fixed), h), ProxyStatus::invalid);
}

// The answer is maybe while the bytes are a proper prefix of either signature, the empty input
// included, and yes once one is complete, whatever follows. Version 1 needs the blank after PROXY,
// so five bytes are maybe and six are yes. POST shares only its first letter and is no; a request
// after a blank line differs at its third byte.
TEST(ProxyHeader, SignatureOfEitherVersion) {
  const struct {
    std::string bytes;
    ProxySignature expected;
  } cases[] = {
      {"", ProxySignature::maybe},
      {"P", ProxySignature::maybe},
      {"PROXY", ProxySignature::maybe},
      {"PROXY ", ProxySignature::yes},
      {"PROXY TCP4 garbage", ProxySignature::yes},
      {"PROXX ", ProxySignature::no},
      {"POST / HTTP/1.1\r\n", ProxySignature::no},
      {"\r\n", ProxySignature::maybe},
      {"\r\n\r\n\0\r\nQUI"s, ProxySignature::maybe},
      {kV2, ProxySignature::yes},
      {kV2 + "\x21", ProxySignature::yes},
      {"\r\nGET / HTTP/1.1\r\n", ProxySignature::no},
      {"\x16\x03\x01", ProxySignature::no},
  };
  for (const auto& c : cases) {
    // PrintToString escapes the control bytes, which would otherwise garble the failure message.
    EXPECT_EQ(proxy_signature(c.bytes), c.expected) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace bastivo
