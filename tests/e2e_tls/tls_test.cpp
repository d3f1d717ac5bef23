// TLS termination end to end: the real program on port 443 with a
// certificate made by scripts/make-cert, real TLS clients (curl and
// openssl s_client) in front of it and the scripted origin behind it.
//
// Every test here listens on port 443. The program runs in a network
// namespace of its own (private_network.cpp), so that port is never the
// machine's; where no namespace can be made, every test fails and says why.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/engine_control.h"
#include "tests/support/private_network.h"
#include "tests/support/origin.h"
#include "tests/support/process.h"

namespace bastivo::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char kForbidden[] = "HTTP/1.1 403 Forbidden\r\n\r\n403 Permission Denied";
const std::string kMakeCert = std::string(BASTIVO_SOURCE_DIR) + "/scripts/make-cert";

// Tries to bind 0.0.0.0:443 as the firewall will, waiting a while for a
// holder to let go. Returns 0 when the port can be bound, otherwise the
// errno of the last attempt.
int try_bind_443(Millis patience) {
  const auto deadline = Clock::now() + patience;
  for (;;) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(443);
    const int error = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
    close(fd);
    if (error != EADDRINUSE || Clock::now() >= deadline) return error;
    std::this_thread::sleep_for(100ms);
  }
}

// A small TLS client over a RawClient's socket, for what the command-line
// clients cannot do: choose the size of every record it sends. Blocking,
// with the timeouts of the socket.
class TlsClient {
 public:
  TlsClient() = default;
  ~TlsClient() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (context_ != nullptr) SSL_CTX_free(context_);
  }
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  // Connects to 127.0.0.1:443 and completes a handshake that verifies the
  // certificate against ca_file for the name localhost. Returns true when
  // it did; fails the test otherwise.
  bool connect(const std::string& ca_file, Millis timeout = 10s) {
    if (!socket_.connect(443, timeout)) return false;
    const int fd = socket_.fd();
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const timeval limit{static_cast<time_t>(timeout.count() / 1000), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    context_ = SSL_CTX_new(TLS_client_method());
    if (context_ == nullptr || SSL_CTX_load_verify_locations(context_, ca_file.c_str(), nullptr) != 1) {
      ADD_FAILURE() << "TlsClient: cannot load " << ca_file << ": " << errors();
      return false;
    }
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd);
    SSL_set_tlsext_host_name(ssl_, "localhost");
    SSL_set1_host(ssl_, "localhost");
    if (SSL_connect(ssl_) != 1) {
      ADD_FAILURE() << "TlsClient: handshake failed: " << errors();
      return false;
    }
    return true;
  }

  // Sends bytes as records of at most piece bytes each. Returns true when
  // all went out; fails the test otherwise.
  bool send(std::string_view bytes, size_t piece) {
    for (size_t at = 0; at < bytes.size();) {
      const int n = static_cast<int>(std::min(piece, bytes.size() - at));
      const int r = SSL_write(ssl_, bytes.data() + at, n);
      if (r <= 0) {
        ADD_FAILURE() << "TlsClient: write failed after " << at << " bytes: " << errors();
        return false;
      }
      at += static_cast<size_t>(r);
    }
    return true;
  }

  // Reads until the peer ends the session or the connection, or the
  // socket's timeout passes (timed_out).
  ReadResult read_until_close() {
    ReadResult result;
    char buf[16384];
    for (;;) {
      const int r = SSL_read(ssl_, buf, sizeof buf);
      if (r > 0) {
        result.data.append(buf, static_cast<size_t>(r));
        continue;
      }
      const int error = SSL_get_error(ssl_, r);
      if (error == SSL_ERROR_WANT_READ || (error == SSL_ERROR_SYSCALL && errno == EAGAIN)) {
        result.timed_out = true;
      } else if (error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_SYSCALL) {
        result.closed = true;
      } else {
        result.reset = true;
      }
      ERR_clear_error();
      return result;
    }
  }

  // Drops the connection with a reset, the session unfinished.
  void abort() { socket_.abort(); }

 private:
  static std::string errors() {
    std::string out;
    char text[256];
    for (unsigned long code; (code = ERR_get_error()) != 0;) {
      ERR_error_string_n(code, text, sizeof text);
      out += text;
      out += "; ";
    }
    return out;
  }

  RawClient socket_;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
};

// A TLS client of the library whose bytes the test carries itself: it can
// send them in pieces of its choosing, or on another connection.
class HandDrivenClient {
 public:
  explicit HandDrivenClient(const std::string& ca_file, int max_version = TLS1_3_VERSION) {
    context_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_max_proto_version(context_, max_version);
    if (!ca_file.empty()) {
      SSL_CTX_load_verify_locations(context_, ca_file.c_str(), nullptr);
      SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    }
    ssl_ = SSL_new(context_);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_tlsext_host_name(ssl_, "localhost");
    SSL_set1_host(ssl_, "localhost");
    SSL_set_connect_state(ssl_);
  }
  ~HandDrivenClient() {
    SSL_free(ssl_);
    SSL_CTX_free(context_);
  }
  HandDrivenClient(const HandDrivenClient&) = delete;
  HandDrivenClient& operator=(const HandDrivenClient&) = delete;

  // Takes the handshake as far as what it was given allows: 1 when it is
  // done, 0 while it waits for the server, -1 when it failed.
  int step() {
    const int r = SSL_do_handshake(ssl_);
    if (r == 1) return 1;
    const int error = SSL_get_error(ssl_, r);
    ERR_clear_error();
    return error == SSL_ERROR_WANT_READ ? 0 : -1;
  }
  // What the client has to send.
  std::string output() {
    std::string bytes;
    char buf[16384];
    for (int n; (n = BIO_read(out_, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
    return bytes;
  }
  void give(std::string_view bytes) { BIO_write(in_, bytes.data(), static_cast<int>(bytes.size())); }
  bool write(std::string_view text) { return SSL_write(ssl_, text.data(), static_cast<int>(text.size())) > 0; }
  // Application data from what was given so far.
  std::string read() {
    std::string text;
    char buf[16384];
    for (int n; (n = SSL_read(ssl_, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ERR_clear_error();
    return text;
  }

 private:
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
};

// Carries client's bytes over socket until the handshake is done (true), it
// failed, or the server closed or stayed silent (false).
bool finish_handshake(HandDrivenClient& client, RawClient& socket) {
  for (int r = client.step();; r = client.step()) {
    const std::string out = client.output();
    if (!out.empty() && !socket.send_all(out)) return false;
    if (r != 0) return r == 1;
    const ReadResult got = socket.read_some(65536, 5s);
    if (got.data.empty()) return false;
    client.give(got.data);
  }
}

// Reads one whole TLS record (the server's first, say) within a few seconds;
// empty when the connection closed or nothing came.
std::string read_record(RawClient& socket) {
  std::string head = socket.read_exact(5, 5s);
  if (head.size() != 5) return {};
  const size_t length = (static_cast<size_t>(static_cast<unsigned char>(head[3])) << 8) |
                        static_cast<unsigned char>(head[4]);
  return head + socket.read_exact(length, 5s);
}

// Whether record is a HelloRetryRequest: a ServerHello whose random is the
// fixed value TLS 1.3 gives it.
bool is_hello_retry(const std::string& record) {
  static const unsigned char kRetryRandom[32] = {
      0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C, 0x02, 0x1E, 0x65, 0xB8, 0x91,
      0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB, 0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};
  return record.size() >= 43 && record[0] == 22 && record[5] == 2 &&
         std::memcmp(record.data() + 11, kRetryRandom, sizeof kRetryRandom) == 0;
}

bool is_server_hello(const std::string& record) { return record.size() >= 43 && record[0] == 22 && record[5] == 2; }

// The ClientHello a client of the library sends first, for connections
// that send nothing else.
std::string first_client_hello(int max_version) {
  HandDrivenClient client("", max_version);
  client.step();
  return client.output();
}

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(private_network_failure(), "")
        << "the TLS tests need a network namespace of their own, so that port 443 is theirs alone, and none "
           "could be made (unshare -rn must work for this user)";
    const int error = try_bind_443(10s);
    ASSERT_EQ(error, 0) << "port 443 cannot be bound in the private network: " << std::strerror(error);
  }

  // Makes an origin and a firewall with TLS in front of it; with
  // certificate, makes the certificate and key with scripts/make-cert in the
  // firewall's base directory first. Does not start the firewall.
  void prepare(FirewallOptions options = {}, OriginOptions origin = {}, bool certificate = true) {
    origin_ = std::make_unique<Origin>(std::move(origin));
    options.ssl = true;
    if (options.backend_port == 0) options.backend_port = origin_->port();
    firewall_ = std::make_unique<Firewall>(std::move(options));
    if (certificate) {
      const CommandResult made = run_command({kMakeCert, "--base-dir", firewall_->base_dir()});
      ASSERT_EQ(made.status, 0) << made.out << made.err;
    }
  }

  // prepare(), then start the firewall and wait until the engine has loaded
  // its certificate (the banner follows that).
  void start(FirewallOptions options = {}, OriginOptions origin = {}) {
    prepare(std::move(options), std::move(origin));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(firewall_->start());
    ASSERT_TRUE(firewall_->wait_for_stdout("started on port 443"));
  }

  // start() with max_tls_handshakes at limit and no limit per address.
  void start_with_handshake_limit(int limit) {
    FirewallOptions options;
    options.max_tls_handshakes = limit;
    options.max_connections_per_ip = 0;
    options.ttl = 60;
    start(options);
  }

  // Opens count connections that each send the ClientHello of a client with
  // max_version and nothing more, one after the other; answers gets the
  // server's first record on each.
  std::vector<RawClient> hold_handshakes(size_t count, int max_version, std::vector<std::string>& answers) {
    const std::string hello = first_client_hello(max_version);
    std::vector<RawClient> held(count);
    for (RawClient& client : held) {
      if (!client.connect(443) || !client.send_all(hello)) break;
      answers.push_back(read_record(client));
    }
    return held;
  }

  // Starts the firewall with max_tls_handshakes 4 and one TLS 1.2
  // handshake held open, so that the next TLS 1.3 client is asked to retry.
  std::vector<RawClient> start_under_pressure() {
    start_with_handshake_limit(4);
    std::vector<std::string> answers;
    std::vector<RawClient> held = hold_handshakes(1, TLS1_2_VERSION, answers);
    EXPECT_TRUE(!answers.empty() && is_server_hello(answers[0]));
    return held;
  }

  std::string certificate() const { return firewall_->dir().file("ssl/server.crt"); }
  std::string key() const { return firewall_->dir().file("ssl/server.key"); }

  // curl against https://localhost/ on 127.0.0.1:443, verifying the
  // firewall's certificate, with more arguments (URLs, options) after.
  CommandResult curl(std::vector<std::string> arguments, Millis timeout = 30s) const {
    std::vector<std::string> argv{"curl", "-sS", "--max-time", std::to_string(timeout.count() / 1000), "--cacert",
                                  certificate(), "--resolve", "localhost:443:127.0.0.1"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_command(argv, timeout + 5s);
  }

  // openssl s_client to 127.0.0.1:443 with the options given, verifying the
  // certificate; stdin_text is sent once the handshake is done. -ign_eof
  // makes it read until the firewall closes.
  CommandResult s_client(std::vector<std::string> options, std::string_view stdin_text = {},
                         Millis timeout = 15s) const {
    std::vector<std::string> argv{"openssl", "s_client", "-connect", "127.0.0.1:443", "-servername", "localhost",
                                  "-CAfile", certificate(), "-verify_return_error", "-ign_eof"};
    argv.insert(argv.end(), options.begin(), options.end());
    return run_command(argv, timeout, stdin_text);
  }

  std::unique_ptr<Origin> origin_;
  std::unique_ptr<Firewall> firewall_;
};

// The certificate the tests use comes from the script the README offers;
// what it writes is what the firewall needs and what a client checks.
TEST(TlsMakeCert, WritesAPrivateKeyAndACertificateForLocalhost) {
  TempDir dir("make-cert");
  const CommandResult made = run_command({kMakeCert, "--base-dir", dir.path()});
  ASSERT_EQ(made.status, 0) << made.err;
  struct stat key_info {};
  ASSERT_EQ(stat(dir.file("ssl/server.key").c_str(), &key_info), 0);
  EXPECT_EQ(key_info.st_mode & 0777, 0600u);
  EXPECT_NE(made.out.find("<file type=\"server certificate\" name=\"server.crt\"/>"), std::string::npos) << made.out;
  EXPECT_NE(made.out.find("<file type=\"server key\" name=\"server.key\"/>"), std::string::npos);
  EXPECT_NE(made.out.find("ssl=\"enable\""), std::string::npos);

  const CommandResult text = run_command({"openssl", "x509", "-in", dir.file("ssl/server.crt"), "-noout", "-text"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("DNS:localhost, IP Address:127.0.0.1"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Subject: CN = localhost"), std::string::npos);
  // The key belongs to the certificate.
  const CommandResult from_key = run_command({"openssl", "pkey", "-in", dir.file("ssl/server.key"), "-pubout"});
  const CommandResult from_cert = run_command({"openssl", "x509", "-in", dir.file("ssl/server.crt"), "-noout", "-pubkey"});
  EXPECT_FALSE(from_key.out.empty());
  EXPECT_EQ(from_key.out, from_cert.out);

  // A second run leaves the files alone unless told otherwise.
  const std::string before = dir.read("ssl/server.key");
  EXPECT_EQ(run_command({kMakeCert, "--base-dir", dir.path()}).status, 1);
  EXPECT_EQ(dir.read("ssl/server.key"), before);
  EXPECT_EQ(run_command({kMakeCert, "--base-dir", dir.path(), "--force", "--rsa"}).status, 0);
  EXPECT_NE(dir.read("ssl/server.key"), before);
  EXPECT_EQ(run_command({kMakeCert, "--base-dir", dir.path(), "--cert", "../x.crt"}).status, 2);
}

// curl verifies the certificate, fetches two pages over one connection, and
// the origin sees each request with the client's address added. The engine
// listens on 443, not on the configured listen_port.
TEST_F(TlsTest, CurlFetchesTwoPagesOverOneConnection) {
  start();
  const CommandResult r = curl({"-v", "https://localhost/one", "https://localhost/two"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "origin: GET /one\norigin: GET /two\n");
  EXPECT_NE(r.err.find("Re-using existing connection"), std::string::npos) << r.err;
  ASSERT_TRUE(origin_->wait_for_requests(2));
  EXPECT_EQ(origin_->connections_accepted(), 1u);
  for (const OriginRequest& request : origin_->requests()) {
    EXPECT_EQ(request.header_count("X-Forwarded-For"), 1u);
    EXPECT_EQ(request.header("X-Forwarded-For"), "127.0.0.1");
    EXPECT_NE(request.raw_head.find("\r\nX-Forwarded-For: 127.0.0.1\r\n\r\n"), std::string::npos)
        << request.raw_head;
  }
  EXPECT_TRUE(firewall_->wait_for_access_log("\"GET /two HTTP/1.1 \" 200"));
  RawClient probe;
  EXPECT_NE(probe.try_connect(firewall_->options().listen_port, 500ms), 0)
      << "the configured listen_port is served too";
}

TEST_F(TlsTest, OpensslClientCompletesTls12AndTls13) {
  start();
  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    const std::string target = std::string("/v") + (version + 4);
    const CommandResult r =
        s_client({version, "-brief"}, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(r.status, 0) << version << "\n" << r.err;
    EXPECT_NE(r.err.find(std::string("Protocol version: TLSv1.") + (version[6])), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Verification: OK"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\r\n\r\norigin: GET " + target + "\n"), std::string::npos) << r.out;
  }
  EXPECT_EQ(origin_->requests_served(), 2u);
}

// TLS 1.2 offers forward-secret AEAD suites only, in the server's order: a
// client offering only CBC suites (or static RSA key exchange) fails the
// handshake, each allowed suite is served, and a client that prefers a
// later suite still gets the server's first. TLS 1.3 keeps its defaults.
TEST_F(TlsTest, Tls12OffersOnlyEcdheAeadSuitesInServerOrder) {
  start();
  const std::string request = "GET /c HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  const char kCbc[] = "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA:ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA384";
  {
    // The CBC-only client does connect to a server that offers the
    // library's defaults with this certificate, so a refusal by the
    // firewall is the firewall's choice.
    const uint16_t port = free_port();
    ChildProcess server;
    ASSERT_EQ(server.start({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                            certificate(), "-key", key(), "-quiet"}),
              0);
    ASSERT_TRUE(wait_for_port(port, 10s)) << "openssl s_server did not start";
    const CommandResult probe = run_command(
        {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-tls1_2", "-cipher", kCbc, "-brief"},
        15s);
    server.stop();
    ASSERT_EQ(probe.status, 0) << probe.err;
    ASSERT_NE(probe.err.find("Ciphersuite: ECDHE-ECDSA-AES"), std::string::npos) << probe.err;
  }
  const CommandResult refused = s_client({"-tls1_2", "-cipher", kCbc, "-brief"}, request);
  EXPECT_NE(refused.status, 0) << refused.err;
  EXPECT_EQ(refused.err.find("CONNECTION ESTABLISHED"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("handshake failure"), std::string::npos) << refused.err;
  for (const char* aead :
       {"ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-ECDSA-CHACHA20-POLY1305"}) {
    SCOPED_TRACE(aead);
    const CommandResult served = s_client({"-tls1_2", "-cipher", aead, "-brief"}, request);
    EXPECT_EQ(served.status, 0) << served.err;
    EXPECT_NE(served.err.find(std::string("Ciphersuite: ") + aead), std::string::npos) << served.err;
    EXPECT_NE(served.out.find("origin: GET /c\n"), std::string::npos) << served.out;
  }
  const CommandResult ordered = s_client(
      {"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256", "-brief"}, request);
  EXPECT_NE(ordered.err.find("Ciphersuite: ECDHE-ECDSA-AES128-GCM-SHA256"), std::string::npos) << ordered.err;
  const CommandResult tls13 = s_client({"-tls1_3", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256", "-brief"}, request);
  EXPECT_EQ(tls13.status, 0) << tls13.err;
  EXPECT_NE(tls13.err.find("Ciphersuite: TLS_CHACHA20_POLY1305_SHA256"), std::string::npos) << tls13.err;
}

// The firewall ignores SIGPIPE for the whole process: the TLS library
// writes to the client's socket without MSG_NOSIGNAL, and a client gone in
// mid-answer must not end the program.
TEST_F(TlsTest, SigpipeIsIgnoredAndAVanishedClientEndsNothing) {
  OriginOptions origin;
  origin.handler = [](const OriginRequest&, OriginReply& reply) { reply.generated_size = 8u << 20; };
  start({}, std::move(origin));
  const auto status = read_file("/proc/" + std::to_string(firewall_->pid()) + "/status");
  ASSERT_TRUE(status.has_value());
  const size_t at = status->find("SigIgn:\t");
  ASSERT_NE(at, std::string::npos);
  const unsigned long long ignored = std::stoull(status->substr(at + 8, 16), nullptr, 16);
  EXPECT_TRUE(ignored & (1ull << (SIGPIPE - 1))) << status->substr(at, 24);
  for (int i = 0; i < 3; ++i) {
    TlsClient client;
    ASSERT_TRUE(client.connect(certificate()));
    ASSERT_TRUE(client.send("GET /big HTTP/1.1\r\nHost: localhost\r\n\r\n", 4096));
    std::this_thread::sleep_for(200ms);
    client.abort();
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(firewall_->running());
  const CommandResult r = curl({"https://localhost/after"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// A refused request is answered through the session, so the client reads
// the exact refusal; the attack log has the line.
TEST_F(TlsTest, RefusalIsSentEncrypted) {
  start();
  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    const CommandResult r = s_client({version, "-quiet"}, "DELETE /x HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.timed_out) << "the refused connection stayed open";
    EXPECT_EQ(r.out, kForbidden) << version;
  }
  EXPECT_TRUE(firewall_->wait_for_attack_log("\"DELETE /x HTTP/1.1 \" 403 METHOD")) << firewall_->attack_log();
  EXPECT_EQ(origin_->connections_accepted(), 0u);
}

// Plain HTTP on the TLS port fails the handshake: the client gets no
// answer at all, nothing is logged, and the engine goes on serving.
TEST_F(TlsTest, PlainHttpClientIsDroppedWithoutAWord) {
  start();
  const std::string errors_before = firewall_->stderr_text();
  RawClient plain(443);
  ASSERT_TRUE(plain.send_all("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  const ReadResult result = plain.read_until_close(5s);
  EXPECT_TRUE(result.eof());
  EXPECT_EQ(result.data, "");
  // A working client afterwards shows the drop was handled, and lets the
  // logs settle before they are looked at.
  const CommandResult r = curl({"https://localhost/after"});
  EXPECT_EQ(r.out, "origin: GET /after\n") << r.err;
  ASSERT_TRUE(firewall_->wait_for_access_log("/after"));
  EXPECT_EQ(firewall_->access_log().find("\"GET / "), std::string::npos) << firewall_->access_log();
  EXPECT_EQ(firewall_->attack_log(), "");
  EXPECT_EQ(firewall_->stderr_text(), errors_before);
  EXPECT_EQ(origin_->connections_accepted(), 1u);
}

// TLS 1.1 is refused. The client must really offer TLS 1.1, or a refusal
// would prove nothing: that is checked first against openssl s_server.
TEST_F(TlsTest, Tls11IsRefused) {
  start();
  const std::vector<std::string> old_client = {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0", "-brief"};
  {
    const uint16_t port = free_port();
    ChildProcess server;
    ASSERT_EQ(server.start({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-tls1_1",
                            "-cipher", "DEFAULT:@SECLEVEL=0", "-cert", certificate(), "-key", key(), "-quiet"}),
              0);
    ASSERT_TRUE(wait_for_port(port, 10s)) << "openssl s_server did not start";
    std::vector<std::string> argv{"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port)};
    argv.insert(argv.end(), old_client.begin(), old_client.end());
    const CommandResult probe = run_command(argv, 15s);
    server.stop();
    if (probe.status != 0 || probe.err.find("Protocol version: TLSv1.1") == std::string::npos) {
      GTEST_SKIP() << "this openssl cannot make a TLS 1.1 connection even to openssl s_server -tls1_1, so a "
                      "refusal by the firewall would prove nothing; s_client said:\n"
                   << probe.err;
    }
  }
  const CommandResult refused = s_client(old_client);
  EXPECT_NE(refused.status, 0);
  EXPECT_EQ(refused.err.find("CONNECTION ESTABLISHED"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("alert protocol version"), std::string::npos) << refused.err;
  // The same client with TLS 1.2 is served: the version alone was refused.
  const CommandResult accepted = s_client({"-tls1_2", "-cipher", "DEFAULT:@SECLEVEL=0", "-brief"},
                                          "GET /v1_2 HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(accepted.status, 0) << accepted.err;
  EXPECT_NE(accepted.err.find("Protocol version: TLSv1.2"), std::string::npos) << accepted.err;
  EXPECT_NE(accepted.out.find("origin: GET /v1_2\n"), std::string::npos) << accepted.out;
  EXPECT_EQ(origin_->requests_served(), 1u);
}

TEST_F(TlsTest, LargeTransfersAreByteExactBothWays) {
  constexpr uint64_t kDownload = 64u << 20;
  constexpr uint64_t kUpload = 16u << 20;
  OriginOptions origin;
  origin.handler = [](const OriginRequest& request, OriginReply& reply) {
    if (request.method == "POST") {
      reply.body = request.body_sha256;
    } else {
      reply.generated_size = kDownload;
      reply.generated_seed = 42;
    }
  };
  FirewallOptions options;
  options.ttl = 30;
  start(options, std::move(origin));
  TempDir files("tls-transfer");

  const CommandResult down = curl({"-o", files.file("big"), "https://localhost/big"}, 120s);
  ASSERT_EQ(down.status, 0) << down.err;
  EXPECT_EQ(sha256_file_hex(files.file("big")), generated_sha256(kDownload, 42));

  ASSERT_TRUE(files.write("up", generated_bytes(kUpload, 9)));
  const CommandResult up = curl({"--data-binary", "@" + files.file("up"), "-H", "Content-Type: application/octet-stream",
                                 "https://localhost/up"},
                                120s);
  ASSERT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(up.out, generated_sha256(kUpload, 9));
  ASSERT_TRUE(origin_->wait_for_requests(2));
  EXPECT_EQ(origin_->request(1).body_size, kUpload);
}

// Slow peers on either side make the engine hold bytes: a backend that
// takes an upload slowly keeps the buffer towards it part full, so records
// arrive when there is less room than they hold, and what the session keeps
// back must still be delivered, the last bytes too, though the socket
// announces nothing more; a client that reads slowly makes writes through
// the session block and resume.
TEST_F(TlsTest, SlowPeersGetEveryByte) {
  constexpr uint64_t kSize = (4u << 20) + 1001;
  OriginOptions origin;
  origin.receive_buffer = 16 << 10;
  origin.slow_read_bytes = 16 << 10;
  origin.slow_read_interval = 2ms;
  origin.handler = [](const OriginRequest& request, OriginReply& reply) {
    if (request.method == "POST") {
      reply.body = request.body_sha256;
    } else {
      reply.generated_size = kSize;
      reply.generated_seed = 12;
    }
  };
  FirewallOptions options;
  options.ttl = 30;
  start(options, std::move(origin));
  TempDir files("tls-slow");

  ASSERT_TRUE(files.write("up", generated_bytes(kSize, 11)));
  const CommandResult up = curl({"--data-binary", "@" + files.file("up"), "-H",
                                 "Content-Type: application/octet-stream", "https://localhost/up"},
                                60s);
  ASSERT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(up.out, generated_sha256(kSize, 11));

  const CommandResult down = curl({"--limit-rate", "4M", "-o", files.file("down"), "https://localhost/down"}, 60s);
  ASSERT_EQ(down.status, 0) << down.err;
  EXPECT_EQ(sha256_file_hex(files.file("down")), generated_sha256(kSize, 12));
}

// An address that holds as many connections as it may gets no handshake
// for another: that one is closed at once, without an answer (a plain 503
// would mean nothing to a TLS client, and the handshake it would need is
// what the limit spares), and the attack log says so. Sessions already made,
// and other addresses, are served as before.
TEST_F(TlsTest, AnAddressBeyondItsLimitIsClosedBeforeAnyHandshake) {
  FirewallOptions options;
  options.max_connections_per_ip = 2;
  start(options);
  auto first = std::make_unique<TlsClient>();
  TlsClient second;
  ASSERT_TRUE(first->connect(certificate()));
  ASSERT_TRUE(second.connect(certificate()));

  RawClient over(443);
  const ReadResult refused = over.read_until_close(5s);
  EXPECT_EQ(refused.data, "");
  EXPECT_TRUE(refused.eof());
  EXPECT_TRUE(firewall_->wait_for_attack_log("\"- - - \" 503 DOS_PROTECT:CONNECTIONS\n")) << firewall_->attack_log();
  const CommandResult other = curl({"--interface", "127.0.0.2", "https://localhost/other"});
  EXPECT_EQ(other.out, "origin: GET /other\n") << other.err;

  ASSERT_TRUE(second.send("GET /held HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", 4096));
  EXPECT_NE(second.read_until_close().data.find("origin: GET /held\n"), std::string::npos);
  first.reset();
  CommandResult again;
  for (const auto deadline = Clock::now() + 5s; Clock::now() < deadline;) {
    again = curl({"https://localhost/again"});
    if (again.status == 0) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(again.out, "origin: GET /again\n") << again.err;
}

// A client that finishes the handshake and then sends nothing is let go
// after ttl, like an idle plain connection.
TEST_F(TlsTest, SilentClientAfterHandshakeIsClosedAfterTtl) {
  FirewallOptions options;
  options.ttl = 2;
  start(options);
  const auto begin = Clock::now();
  const CommandResult r = s_client({"-brief"}, {}, 10s);
  const auto waited = Clock::now() - begin;
  EXPECT_FALSE(r.timed_out) << "not closed within 10 s";
  EXPECT_NE(r.err.find("CONNECTION ESTABLISHED"), std::string::npos) << r.err;
  // The deadline counts in whole seconds from the loop pass that accepted
  // the client and is looked at once a pass (at most a second apart).
  EXPECT_GE(waited, 1500ms);
  EXPECT_LE(waited, 4500ms);
}

// A record that arrives while the engine's buffer holds the start of a
// head is larger than the room left: the engine takes a part and the
// session keeps the rest, which no event of the socket announces, since
// the client then sends nothing more and waits for the answer. Those bytes
// must still be delivered.
TEST_F(TlsTest, RecordLargerThanTheRoomLeftIsDeliveredWhole) {
  constexpr size_t kFirst = 8000;    // the first record: the start of the head
  constexpr size_t kSecond = 9000;   // the second: the rest of the head and the body
  OriginOptions origin;
  origin.handler = echo_sha256_handler();
  start({}, std::move(origin));
  constexpr size_t kBody = 1000;     // its last 616 bytes do not fit
  const std::string head_start = "POST /up HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: " +
                                 std::to_string(kBody) + "\r\nX-Pad: ";
  const std::string pad(kFirst + kSecond - kBody - head_start.size() - 4, 'p');
  const std::string request = head_start + pad + "\r\n\r\n" + generated_bytes(kBody, 3);
  ASSERT_EQ(request.size(), kFirst + kSecond);
  ASSERT_GT(kSecond, 16384 - kFirst) << "the second record must not fit the room left";

  TlsClient client;
  ASSERT_TRUE(client.connect(certificate()));
  ASSERT_TRUE(client.send(std::string_view(request).substr(0, kFirst), kFirst));
  std::this_thread::sleep_for(200ms);  // the engine reads the first record on its own
  ASSERT_TRUE(client.send(std::string_view(request).substr(kFirst), kSecond));
  const ReadResult answer = client.read_until_close();
  EXPECT_FALSE(answer.timed_out) << "no answer: the request's last bytes were not delivered";
  EXPECT_NE(answer.data.find("\r\n\r\n" + generated_sha256(kBody, 3)), std::string::npos) << answer.data;
}

// The key must be the owner's alone: one that everybody may read is
// reported plainly (and still used); the script's 0600 key is not.
TEST_F(TlsTest, KeyReadableByEveryoneIsReported) {
  start();
  EXPECT_EQ(firewall_->stderr_text().find("readable by every user"), std::string::npos) << firewall_->stderr_text();
  firewall_->stop();

  prepare();
  ASSERT_EQ(chmod(key().c_str(), 0644), 0);
  ASSERT_TRUE(firewall_->start());
  EXPECT_TRUE(firewall_->wait_for_stderr("warning: the TLS private key " + key() +
                                         " is readable by every user of this machine; restrict it with: chmod 600 " +
                                         key()))
      << firewall_->stderr_text();
  const CommandResult r = curl({"https://localhost/still"});
  EXPECT_EQ(r.out, "origin: GET /still\n") << r.err;
}

// A renewed certificate is put in force by a reload: connections made from
// then on get it, one made before goes on with the session it has.
TEST_F(TlsTest, AReloadPutsARenewedCertificateInForce) {
  start();
  TempDir old_ca("old-cert");
  ASSERT_TRUE(old_ca.write("server.crt", firewall_->dir().read("ssl/server.crt")));
  TlsClient before;
  ASSERT_TRUE(before.connect(certificate()));

  const CommandResult made = run_command({kMakeCert, "--base-dir", firewall_->base_dir(), "--force"});
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_NE(firewall_->dir().read("ssl/server.crt"), old_ca.read("server.crt"));
  ASSERT_EQ(::kill(firewall_->pid(), SIGHUP), 0);
  ASSERT_TRUE(firewall_->wait_for_stderr("reload: " + firewall_->dir().file("config.xml") +
                                         " is in force, listening on port 443\n"))
      << firewall_->stderr_text();

  CommandResult r = curl({"https://localhost/renewed"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "origin: GET /renewed\n");
  r = run_command({"curl", "-sS", "--max-time", "10", "--cacert", old_ca.file("server.crt"), "--resolve",
                   "localhost:443:127.0.0.1", "https://localhost/old-certificate"},
                  15s);
  EXPECT_NE(r.status, 0) << "a new connection was still given the old certificate";

  ASSERT_TRUE(before.send("GET /before HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", 4096));
  const ReadResult answer = before.read_until_close();
  EXPECT_NE(answer.data.find("origin: GET /before\n"), std::string::npos) << answer.data;
}

// Many handshakes under way: a TLS 1.3 client's ClientHello gets a
// HelloRetryRequest with a cookie and no session is kept for it, so 300
// connections that sent only a ClientHello hold no handshake state, and
// real clients of either version still complete their handshakes and get
// their pages. The first connections, before the pressure, get a normal
// ServerHello.
TEST_F(TlsTest, HalfOpenHandshakesGetARetryAndRealClientsStillGetTheirPages) {
  start_with_handshake_limit(8);  // a retry past 2 handshakes under way
  std::vector<std::string> answers;
  std::vector<RawClient> half_open = hold_handshakes(300, TLS1_3_VERSION, answers);
  ASSERT_EQ(answers.size(), half_open.size());
  for (size_t i = 0; i < answers.size(); ++i) {
    ASSERT_TRUE(is_server_hello(answers[i])) << "connection " << i << " got no ServerHello";
    ASSERT_EQ(is_hello_retry(answers[i]), i >= 2) << "connection " << i;
  }

  const CommandResult page = curl({"https://localhost/under-pressure"});
  EXPECT_EQ(page.status, 0) << page.err;
  EXPECT_EQ(page.out, "origin: GET /under-pressure\n");
  const CommandResult old_curl = curl({"--tls-max", "1.2", "https://localhost/tls12"});
  EXPECT_EQ(old_curl.out, "origin: GET /tls12\n") << old_curl.err;
  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    const std::string target = std::string("/s_client") + version;
    const CommandResult r =
        s_client({version, "-brief"}, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(r.status, 0) << version << "\n" << r.err;
    EXPECT_NE(r.err.find(std::string("Protocol version: TLSv1.") + version[6]), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("origin: GET " + target + "\n"), std::string::npos) << r.out;
  }
  const char* kPython = R"(
import socket, ssl, sys
context = ssl.create_default_context(cafile=sys.argv[1])
with socket.create_connection(("127.0.0.1", 443), timeout=10) as raw:
    with context.wrap_socket(raw, server_hostname="localhost") as tls:
        tls.sendall(b"GET /python HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
        answer = b""
        while chunk := tls.recv(65536):
            answer += chunk
        print(tls.version(), answer.decode().split("\r\n\r\n", 1)[1], end="")
)";
  const CommandResult python = run_command({"python3", "-c", kPython, certificate()}, 20s);
  EXPECT_EQ(python.out, "TLSv1.3 origin: GET /python\n") << python.err;

  // The held connections are still open: a retry costs the client nothing
  // but the round trip, and nobody was closed to make room.
  for (size_t i = 0; i < half_open.size(); i += 37) {
    EXPECT_FALSE(half_open[i].read_for(50ms).eof()) << "connection " << i << " was closed";
  }
  EXPECT_EQ(firewall_->stderr_text().find("the oldest was closed"), std::string::npos) << firewall_->stderr_text();
}

// Four event loops, each with its listener on port 443: many clients at
// once over connections the kernel spreads over the loops all get their
// pages, and the handshakes under way are counted for the process, so that
// past a quarter of max_tls_handshakes a TLS 1.3 client is asked to retry
// whichever loop it lands on, and real clients still get their pages.
TEST_F(TlsTest, SeveralLoopsServeEveryClientAndRetryUnderPressure) {
  FirewallOptions options;
  options.workers = "4";
  // Room for the sixteen held sessions and every client's at once: none is
  // closed to make room.
  options.max_tls_handshakes = 64;
  options.max_connections_per_ip = 0;
  options.ttl = 60;
  start(options);
  ASSERT_TRUE(firewall_->wait_for_stdout("4 event loops"));

  // Each client fetches pages of its own over one connection, all at once.
  constexpr int kClients = 16;
  auto fetch_all = [&](const std::string& round) {
    std::vector<CommandResult> results(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] {
        const std::string base = "https://localhost/" + round + "/" + std::to_string(i) + "/";
        results[static_cast<size_t>(i)] = curl({base + "a", base + "b", base + "c"});
      });
    }
    for (std::thread& client : clients) client.join();
    for (int i = 0; i < kClients; ++i) {
      const std::string base = "origin: GET /" + round + "/" + std::to_string(i) + "/";
      EXPECT_EQ(results[static_cast<size_t>(i)].status, 0) << round << " client " << i << results[i].err;
      EXPECT_EQ(results[static_cast<size_t>(i)].out, base + "a\n" + base + "b\n" + base + "c\n")
          << round << " client " << i;
    }
  };
  fetch_all("calm");

  // Half-open handshakes from many connections, on every loop: sixteen hold
  // a session, every one after is asked to retry.
  std::vector<std::string> answers;
  std::vector<RawClient> half_open = hold_handshakes(100, TLS1_3_VERSION, answers);
  ASSERT_EQ(answers.size(), half_open.size());
  for (size_t i = 0; i < answers.size(); ++i) {
    ASSERT_TRUE(is_server_hello(answers[i])) << "connection " << i << " got no ServerHello";
    ASSERT_EQ(is_hello_retry(answers[i]), i >= 16) << "connection " << i;
  }
  fetch_all("pressed");
  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    const std::string target = std::string("/s_client") + version;
    const CommandResult r =
        s_client({version, "-brief"}, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(r.status, 0) << version << "\n" << r.err;
    EXPECT_NE(r.out.find("origin: GET " + target + "\n"), std::string::npos) << r.out;
  }
  for (size_t i = 0; i < half_open.size(); i += 9) {
    EXPECT_FALSE(half_open[i].read_for(50ms).eof()) << "connection " << i << " was closed";
  }
  EXPECT_EQ(firewall_->stderr_text().find("the oldest was closed"), std::string::npos) << firewall_->stderr_text();
  // Every page is in the access log, from whichever loop served it.
  EXPECT_TRUE(firewall_->wait_for_access_log("\"GET /pressed/15/c HTTP/1.1 \" 200"));
  const std::string log = firewall_->access_log();
  for (const char* round : {"calm", "pressed"}) {
    for (int i = 0; i < kClients; ++i) {
      for (const char* page : {"a", "b", "c"}) {
        const std::string line = std::string("\"GET /") + round + "/" + std::to_string(i) + "/" + page;
        EXPECT_NE(log.find(line + " HTTP/1.1 \" 200\n"), std::string::npos) << line;
      }
    }
  }
}

// A TLS 1.2 client cannot be asked to retry: it gets its handshake, and
// past max_tls_handshakes the oldest handshakes under way are closed, in
// the order they began, so that a new client is always served. The engine
// says so on standard error once a second at most.
TEST_F(TlsTest, PastTheLimitTheOldestHandshakesAreClosedFirst) {
  start_with_handshake_limit(8);
  std::vector<std::string> answers;
  std::vector<RawClient> held = hold_handshakes(12, TLS1_2_VERSION, answers);
  ASSERT_EQ(answers.size(), held.size());
  for (size_t i = 0; i < answers.size(); ++i) {
    ASSERT_TRUE(is_server_hello(answers[i])) << "connection " << i;
    EXPECT_FALSE(is_hello_retry(answers[i])) << "connection " << i;
  }
  for (size_t i = 0; i < held.size(); ++i) {
    SCOPED_TRACE(i);
    if (i < 4) {
      const ReadResult rest = held[i].read_until_close(5s);
      EXPECT_TRUE(rest.eof()) << "the oldest handshakes stay open";
    } else {
      EXPECT_FALSE(held[i].read_for(100ms).eof()) << "a newer handshake was closed";
    }
  }
  EXPECT_TRUE(firewall_->wait_for_stderr(" tls: more than 8 handshakes under way; the oldest was closed"))
      << firewall_->stderr_text();

  const CommandResult r = s_client({"-tls1_2", "-brief"},
                                   "GET /new HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("origin: GET /new\n"), std::string::npos) << r.out;
  // Its handshake took the place of the oldest one left.
  EXPECT_TRUE(held[4].read_until_close(5s).eof());
  EXPECT_FALSE(held[5].read_for(100ms).eof());
}

// Under pressure the ClientHello is taken only once all of it has come: a
// client that sends it in pieces, and the ChangeCipherSpec and its second
// ClientHello in pieces too, completes its handshake and gets its page; one
// that sends half a ClientHello and closes is let go.
TEST_F(TlsTest, AClientHelloInPiecesIsAnsweredOnceWholeUnderPressure) {
  const std::vector<RawClient> pressure = start_under_pressure();
  if (HasFatalFailure()) return;

  HandDrivenClient client(certificate());
  RawClient socket(443);
  ASSERT_EQ(client.step(), 0);
  const std::string hello = client.output();
  ASSERT_TRUE(socket.send_all(hello.substr(0, 3)));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(socket.send_all(hello.substr(3, 100)));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(socket.read_for(100ms).data, "") << "answered before the ClientHello was whole";
  ASSERT_TRUE(socket.send_all(hello.substr(103)));
  const std::string retry = read_record(socket);
  ASSERT_TRUE(is_hello_retry(retry));
  client.give(retry);
  ASSERT_EQ(client.step(), 0);
  const std::string second = client.output();
  ASSERT_EQ(second.substr(0, 6), std::string("\x14\x03\x03\x00\x01\x01", 6)) << "no ChangeCipherSpec first";
  size_t sent = 0;
  for (const size_t cut : {size_t{4}, size_t{6}, size_t{9}, size_t{200}}) {
    ASSERT_TRUE(socket.send_all(second.substr(sent, cut - sent)));
    sent = cut;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(socket.send_all(second.substr(200)));
  ASSERT_TRUE(finish_handshake(client, socket));
  ASSERT_TRUE(client.write("GET /pieces HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(socket.send_all(client.output()));
  const ReadResult answer = socket.read_until_close(5s);
  client.give(answer.data);
  EXPECT_NE(client.read().find("\r\n\r\norigin: GET /pieces\n"), std::string::npos);

  RawClient quitter(443);
  ASSERT_TRUE(quitter.send_all(hello.substr(0, 50)));
  std::this_thread::sleep_for(100ms);
  shutdown(quitter.fd(), SHUT_WR);
  const ReadResult left = quitter.read_until_close(5s);
  EXPECT_TRUE(left.eof());
  EXPECT_EQ(left.data, "");
}

// The cookie is good only on the connection it was sent on: the second
// ClientHello carried to another connection gets no handshake there, and
// on its own connection it does.
TEST_F(TlsTest, ACookieIsGoodOnlyOnItsOwnConnection) {
  const std::vector<RawClient> pressure = start_under_pressure();
  if (HasFatalFailure()) return;

  HandDrivenClient client(certificate());
  RawClient own(443);
  ASSERT_EQ(client.step(), 0);
  ASSERT_TRUE(own.send_all(client.output()));
  const std::string retry = read_record(own);
  ASSERT_TRUE(is_hello_retry(retry));
  client.give(retry);
  ASSERT_EQ(client.step(), 0);
  const std::string second = client.output();
  ASSERT_GT(second.size(), 6u);

  // Without the ChangeCipherSpec, which only a second ClientHello may follow.
  RawClient other(443);
  ASSERT_TRUE(other.send_all(second.substr(6)));
  const std::string answer = read_record(other);
  EXPECT_FALSE(is_server_hello(answer) && !is_hello_retry(answer)) << "a handshake went on with another's cookie";

  ASSERT_TRUE(own.send_all(second));
  ASSERT_TRUE(finish_handshake(client, own));
}

// Connections outlive a run of the engine, and so do the handshakes they
// have under way: after the console's Stop and Start (each run a thread of
// its own) the handshakes of the earlier run are still the oldest, closed
// first once the limit is passed, and new clients are served. The engine
// runs in this process here.
TEST_F(TlsTest, AHandshakeUnderWayOutlivesAStopAndStart) {
  FirewallOptions options;
  options.max_tls_handshakes = 4;
  prepare(options);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(firewall_->dir().write("config.xml", firewall_config_xml(firewall_->options())));
  // The engine names its files from the working directory, as the
  // programs that run it set it to the base directory.
  char* const cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(firewall_->base_dir().c_str()), 0);
  ASSERT_EQ(engine_initialize(firewall_->base_dir().c_str()), 0);
  struct Quit {
    char* cwd;
    ~Quit() {
      engine_quit();
      if (cwd != nullptr && chdir(cwd) != 0) ADD_FAILURE() << "cannot return to " << cwd;
      std::free(cwd);
    }
  } quit{cwd};
  ASSERT_EQ(engine_load_problem(), "");
  ASSERT_TRUE(engine_thread_start());
  ASSERT_TRUE(wait_for_port(443, 10s));
  std::vector<std::string> answers;
  std::vector<RawClient> held = hold_handshakes(2, TLS1_2_VERSION, answers);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(is_server_hello(answers[0]) && is_server_hello(answers[1]));

  ASSERT_TRUE(engine_thread_stop());
  ASSERT_TRUE(engine_thread_start());
  ASSERT_TRUE(wait_for_port(443, 10s));
  std::vector<RawClient> newer = hold_handshakes(3, TLS1_2_VERSION, answers);
  ASSERT_EQ(answers.size(), 5u);
  // The fifth handshake under way takes the place of the oldest, from the
  // earlier run.
  EXPECT_TRUE(held[0].read_until_close(5s).eof());
  EXPECT_FALSE(held[1].read_for(100ms).eof());
  for (RawClient& client : newer) EXPECT_FALSE(client.read_for(100ms).eof());
  // Four are under way: a TLS 1.3 client is asked to retry and gets its
  // page, and its handshake, once back, takes the place of the next oldest.
  const CommandResult page = curl({"https://localhost/after-restart"});
  EXPECT_EQ(page.out, "origin: GET /after-restart\n") << page.err;
  EXPECT_TRUE(held[1].read_until_close(5s).eof());
  for (RawClient& client : newer) EXPECT_FALSE(client.read_for(100ms).eof());
}

// Without a usable certificate and key the service says where they belong
// and what is wrong with them, and ends with status 1 before it listens: a
// service that started would fail every handshake and look healthy.
TEST_F(TlsTest, MissingOrUnusableCertificateEndsTheStartAndSaysWhy) {
  struct Case {
    const char* name;
    bool certificate;   // make one
    bool remove_key;    // then delete its key
    bool foreign_key;   // then replace its key with another one
  };
  const Case cases[] = {
      {"no files", false, false, false},
      {"certificate without key", true, true, false},
      {"key of another certificate", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare({}, {}, c.certificate);
    if (HasFatalFailure()) return;
    if (c.remove_key) {
      ASSERT_EQ(unlink(key().c_str()), 0);
    }
    if (c.foreign_key) {
      TempDir other("other-cert");
      ASSERT_EQ(run_command({kMakeCert, "--base-dir", other.path()}).status, 0);
      ASSERT_TRUE(write_file(key(), other.read("ssl/server.key")));
    }
    ASSERT_TRUE(firewall_->dir().write("config.xml", firewall_config_xml(firewall_->options())));
    const CommandResult r =
        run_command({BASTIVO_BINARY_DIR "/service/bastivod", "--base-dir", firewall_->base_dir()}, 20s);
    EXPECT_EQ(r.status, 1);
    const std::string reason =
        !c.certificate ? "the certificate " + certificate() + " cannot be read: No such file or directory"
        : c.remove_key ? "the private key " + key() + " cannot be read: No such file or directory"
                       : "the private key " + key() + " does not belong to the certificate " + certificate();
    EXPECT_NE(r.err.find(" main: please put ssl.pem here\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" main: " + reason + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("started on port"), std::string::npos) << r.out;
    // It never listened: the port is free, and no client reached the origin.
    EXPECT_EQ(try_bind_443(0ms), 0);
    EXPECT_EQ(origin_->connections_accepted(), 0u);
  }
}

}  // namespace
}  // namespace bastivo::test
