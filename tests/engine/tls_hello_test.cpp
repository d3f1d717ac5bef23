// Finding the end of a ClientHello in what a socket holds, over real
// ClientHellos made by the TLS library's client and over bytes that are not
// one.
#include "engine/tls_hello.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace bastivo {
namespace {

constexpr size_t kLimit = 6 + 5 + 16384;
const std::string kCcs("\x14\x03\x03\x00\x01\x01", 6);

std::string drain(BIO* bio) {
  std::string out;
  char buf[4096];
  for (int n; (n = BIO_read(bio, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// The first flight of a client of the library with protocol versions up
// to max_version.
std::string client_hello(int max_version) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_max_proto_version(context, max_version);
  SSL* ssl = SSL_new(context);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_set_connect_state(ssl);
  SSL_do_handshake(ssl);
  std::string hello = drain(out);
  SSL_free(ssl);
  SSL_CTX_free(context);
  return hello;
}

// A scan over a copy of bytes in a block of exactly their size, so that a
// read beyond them shows under the address sanitizer.
HelloSpan scan(const std::string& bytes, bool ccs_allowed = false, size_t limit = kLimit) {
  auto copy = std::make_unique<unsigned char[]>(bytes.size() + (bytes.empty() ? 1 : 0));
  bytes.copy(reinterpret_cast<char*>(copy.get()), bytes.size());
  return find_client_hello(copy.get(), bytes.size(), limit, ccs_allowed);
}

// The handshake message of a one-record flight, framed again in records
// that split it at the given offsets.
std::string reframed(const std::string& flight, std::initializer_list<size_t> cuts) {
  const std::string message = flight.substr(5);
  std::string out;
  size_t from = 0;
  std::vector<size_t> ends(cuts);
  ends.push_back(message.size());
  for (size_t to : ends) {
    const size_t n = to - from;
    out += std::string("\x16\x03\x01", 3) + static_cast<char>(n >> 8) + static_cast<char>(n & 0xff);
    out += message.substr(from, n);
    from = to;
  }
  return out;
}

TEST(TlsHello, RealClientHellosAreFoundWholeAndEveryPrefixWaitsForMore) {
  for (int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    SCOPED_TRACE(version);
    const std::string hello = client_hello(version);
    ASSERT_GT(hello.size(), 50u);
    ASSERT_EQ(hello[0], '\x16');
    const HelloSpan whole = scan(hello);
    EXPECT_EQ(whole.scan, HelloScan::complete);
    EXPECT_EQ(whole.skip, 0u);
    EXPECT_EQ(whole.length, hello.size());
    // What the client sends next is not part of it.
    const HelloSpan followed = scan(hello + "\x15\x03\x03\x00\x02\x01\x00");
    EXPECT_EQ(followed.scan, HelloScan::complete);
    EXPECT_EQ(followed.length, hello.size());
    for (size_t n = 0; n < hello.size(); ++n) {
      const HelloSpan part = scan(hello.substr(0, n));
      ASSERT_EQ(part.scan, HelloScan::partial) << n;
      // Never more than the whole, and always more than there is.
      EXPECT_GT(part.needed, n);
      EXPECT_LE(part.needed, hello.size()) << n;
    }
  }
}

// A ClientHello may be split over several records, even inside its
// four-byte header; it is complete with its last record.
TEST(TlsHello, AClientHelloSplitOverRecordsEndsWithTheLastOfThem) {
  const std::string hello = client_hello(TLS1_3_VERSION);
  const size_t message = hello.size() - 5;
  struct Case {
    const char* name;
    std::initializer_list<size_t> cuts;
  } cases[] = {
      {"inside the header", {2}},
      {"after the header", {4}},
      {"in the middle", {message / 2}},
      {"one byte last", {message - 1}},
      {"three records", {1, 3, message - 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string records = reframed(hello, c.cuts);
    const HelloSpan whole = scan(records + kCcs);
    EXPECT_EQ(whole.scan, HelloScan::complete);
    EXPECT_EQ(whole.length, records.size());
    const HelloSpan short_one = scan(records.substr(0, records.size() - 1));
    EXPECT_EQ(short_one.scan, HelloScan::partial);
    EXPECT_EQ(short_one.needed, records.size());
  }
}

// The ChangeCipherSpec record a TLS 1.3 client may send before its second
// ClientHello is passed over where it is allowed, and is no ClientHello
// anywhere else.
TEST(TlsHello, AChangeCipherSpecBeforeTheHelloIsSkippedOnlyWhereAllowed) {
  const std::string hello = client_hello(TLS1_3_VERSION);
  const HelloSpan allowed = scan(kCcs + hello, true);
  EXPECT_EQ(allowed.scan, HelloScan::complete);
  EXPECT_EQ(allowed.skip, 6u);
  EXPECT_EQ(allowed.length, hello.size());
  EXPECT_EQ(scan(kCcs + hello, false).scan, HelloScan::invalid);
  for (size_t n = 1; n < 6; ++n) {
    const HelloSpan part = scan(kCcs.substr(0, n), true);
    EXPECT_EQ(part.scan, HelloScan::partial) << n;
    EXPECT_EQ(part.needed, 6u) << n;
  }
  const HelloSpan only_ccs = scan(kCcs, true);
  EXPECT_EQ(only_ccs.scan, HelloScan::partial);
  EXPECT_EQ(only_ccs.needed, 11u);
  // A record of that type with other contents is not the one TLS 1.3 allows.
  EXPECT_EQ(scan(std::string("\x14\x03\x03\x00\x02\x01\x01", 7) + hello, true).scan, HelloScan::invalid);
  // Only one may come first.
  EXPECT_EQ(scan(kCcs + kCcs + hello, true).scan, HelloScan::invalid);
}

TEST(TlsHello, BytesThatAreNoClientHelloAreInvalidAtTheFirstWrongByte) {
  const std::string hello = client_hello(TLS1_3_VERSION);
  std::string server_hello = hello;
  server_hello[5] = 2;
  std::string empty_record("\x16\x03\x01\x00\x00", 5);
  std::string huge_record("\x16\x03\x01\x40\x01", 5);  // one byte over the largest record
  std::string old_version = hello;
  old_version[1] = 2;
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"plain HTTP", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"plain HTTP, first byte only", "G"},
      {"application data record", "\x17\x03\x03\x00\x10" + std::string(16, 'x')},
      {"SSL 2 framing", old_version},
      {"another handshake message", server_hello},
      {"another handshake message, its record unfinished", server_hello.substr(0, 7)},
      {"empty record", empty_record},
      {"record over the largest size", huge_record + std::string(16385, 'x')},
      {"record over the largest size, its body not yet arrived", huge_record},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan(c.bytes).scan, HelloScan::invalid);
    EXPECT_EQ(scan(c.bytes, true).scan, HelloScan::invalid);
  }
  // A ClientHello that would need more than may be looked at.
  EXPECT_EQ(scan(hello, false, hello.size() - 1).scan, HelloScan::invalid);
  EXPECT_EQ(scan(reframed(hello, {2}), false, 20).scan, HelloScan::invalid);
}

}  // namespace
}  // namespace bastivo
