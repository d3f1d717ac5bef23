// Faults and abuse against the real program: slow and flooding clients,
// backends and clients that misbehave, and a body larger than the buffer
// through a slow backend. In every case a well-behaved client runs beside
// the fault and its answers are compared byte for byte, so that a fault that
// stalls or corrupts the others shows.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/origin.h"
#include "tests/support/process.h"

namespace bastivo::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// AddressSanitizer holds freed memory in quarantine, so that resident size
// grows without a leak; in that build its own leak check at the program's
// exit stands in.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

Millis since(Clock::time_point begin) { return std::chrono::duration_cast<Millis>(Clock::now() - begin); }

// Polls done every 20 ms until it holds or timeout passes. Returns whether
// it held.
bool eventually(const std::function<bool()>& done, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The exact bytes of the origin's default answer to GET target.
std::string origin_answer(const std::string& target) {
  const std::string body = "origin: GET " + target + "\n";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// CPU time (user and system) that pid has used so far, in seconds; -1 when
// /proc/<pid>/stat cannot be read.
double cpu_seconds(pid_t pid) {
  const auto text = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return -1;
  // The command name may hold blanks; the fields after it start with the
  // state (field 3). utime and stime are fields 14 and 15.
  std::istringstream in(text->substr(text->rfind(')') + 2));
  std::string field;
  unsigned long long ticks = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i >= 14) ticks += std::stoull(field);
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Resident memory of pid in KiB (VmRSS); -1 when it cannot be read.
long rss_kib(pid_t pid) {
  const auto text = read_file("/proc/" + std::to_string(pid) + "/status");
  if (!text) return -1;
  const size_t at = text->find("VmRSS:");
  if (at == std::string::npos) return -1;
  return std::stol(text->substr(at + 6));
}

// The lowest resident size of pid over the next second: what stays once
// the frees of a burst of closes have been handed back.
long settled_rss_kib(pid_t pid) {
  long lowest = rss_kib(pid);
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(50ms);
    lowest = std::min(lowest, rss_kib(pid));
  }
  return lowest;
}

size_t open_descriptors(pid_t pid) { return list_dir("/proc/" + std::to_string(pid) + "/fd").size(); }

// The well-behaved client beside each fault: one keep-alive connection,
// opened before the fault starts, with a request every 200 ms whose answer is
// compared with the origin's exact bytes and timed.
class Prober {
 public:
  explicit Prober(uint16_t port) : port_(port) {
    // The first exchange happens before the fault, so that this client and
    // its backend connection exist before descriptors or the backend's mode
    // change.
    if (!client_.connect(port_) || !probe()) return;
    thread_ = std::thread([this] { run(); });
  }
  ~Prober() { finish(); }
  Prober(const Prober&) = delete;
  Prober& operator=(const Prober&) = delete;

  int answered() const { return answered_.load(); }

  // Stops probing; every answer must have been exact and prompt.
  void expect_served_throughout() {
    finish();
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(failures_.empty()) << failures_.size() << " bad answers, the first: " << failures_.front();
    EXPECT_GT(answered_.load(), 1);
    EXPECT_LT(worst_, 1000ms) << "the slowest of " << answered_.load() << " answers";
    ::testing::Test::RecordProperty("probe_worst_ms", std::to_string(worst_.count()));
  }

 private:
  // One request and its answer. Returns whether the answer was exact.
  bool probe() {
    const std::string target = "/probe/" + std::to_string(sequence_++);
    const auto begin = Clock::now();
    HttpResponse response;
    if (client_.send_all("GET " + target + " HTTP/1.1\r\nHost: a\r\n\r\n", 2s)) response = client_.read_response(3s);
    const Millis latency = since(begin);
    std::lock_guard lock(mutex_);
    worst_ = std::max(worst_, latency);
    if (response.head + response.body != origin_answer(target)) {
      failures_.push_back(target + ": " + response.head + response.body);
      return false;
    }
    ++answered_;
    return true;
  }

  void run() {
    auto next = Clock::now();
    for (;;) {
      next += 200ms;
      {
        std::unique_lock lock(mutex_);
        if (stop_changed_.wait_until(lock, next, [this] { return stop_; })) return;
      }
      // A broken connection is counted as a failure and replaced, so that
      // the probing goes on.
      if (!probe()) client_.connect(port_, 2s);
    }
  }

  void finish() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stop_changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  uint16_t port_;
  RawClient client_;
  int sequence_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable stop_changed_;
  bool stop_ = false;
  std::vector<std::string> failures_;
  Millis worst_{0};
  std::atomic<int> answered_{0};
};

// Watches clients until the firewall has closed each of them, or give_up
// has passed since the first connect. Once a second, tick(client, n) is
// called for each client still open (n counts the seconds from 0). Returns,
// for each client, how long after connected[i] its close was seen, or -1 ms
// while it stayed open. The firewall must send these clients nothing.
std::vector<Millis> await_closes(std::vector<RawClient>& clients, const std::vector<Clock::time_point>& connected,
                                 Millis give_up, const std::function<void(RawClient&, int)>& tick = nullptr) {
  std::vector<Millis> after(clients.size(), Millis(-1));
  std::vector<pollfd> fds(clients.size());
  for (size_t i = 0; i < clients.size(); ++i) fds[i] = {clients[i].fd(), POLLIN, 0};
  size_t open = clients.size();
  const auto end = connected.front() + give_up;
  auto next_tick = Clock::now();
  int second = 0;
  while (open > 0 && Clock::now() < end) {
    if (tick && Clock::now() >= next_tick) {
      for (size_t i = 0; i < clients.size(); ++i) {
        if (fds[i].fd >= 0) tick(clients[i], second);
      }
      ++second;
      next_tick += 1s;
    }
    if (poll(fds.data(), fds.size(), 20) <= 0) continue;
    const auto now = Clock::now();
    for (size_t i = 0; i < clients.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char piece[512];
      const ssize_t n = recv(fds[i].fd, piece, sizeof piece, MSG_DONTWAIT);
      if (n > 0) {
        ADD_FAILURE() << "client " << i << " was sent: " << std::string(piece, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      after[i] = std::chrono::duration_cast<Millis>(now - connected[i]);
      fds[i].fd = -1;  // poll skips it from now on
      --open;
    }
  }
  return after;
}

// Checks that every client was closed, none before low nor after high.
void expect_closed_within(const std::vector<Millis>& after, Millis low, Millis high) {
  const auto open = std::count(after.begin(), after.end(), Millis(-1));
  EXPECT_EQ(open, 0) << "of " << after.size() << " connections";
  std::vector<Millis> closed;
  std::copy_if(after.begin(), after.end(), std::back_inserter(closed), [](Millis m) { return m >= 0ms; });
  if (closed.empty()) return;
  const auto [first, last] = std::minmax_element(closed.begin(), closed.end());
  ::testing::Test::RecordProperty("first_close_ms", std::to_string(first->count()));
  ::testing::Test::RecordProperty("last_close_ms", std::to_string(last->count()));
  EXPECT_GE(*first, low) << closed.size() << " closed between " << first->count() << " and " << last->count()
                         << " ms after their connect";
  EXPECT_LE(*last, high) << closed.size() << " closed between " << first->count() << " and " << last->count()
                         << " ms after their connect";
}

class FaultTest : public ::testing::Test {
 protected:
  // Starts an origin and a firewall in front of it.
  void start(FirewallOptions firewall = {}, OriginOptions origin = {}) {
    firewall_.reset();
    origin_ = std::make_unique<Origin>(std::move(origin));
    firewall.backend_port = origin_->port();
    firewall_ = std::make_unique<Firewall>(std::move(firewall));
    ASSERT_TRUE(firewall_->start());
  }

  uint16_t port() const { return firewall_->port(); }
  pid_t pid() const { return firewall_->pid(); }

  // A new client on a new connection gets its exact answer within `within`.
  void expect_fresh_client_served(Millis within = 1000ms) {
    const std::string target = "/fresh/" + std::to_string(fresh_++);
    const auto begin = Clock::now();
    RawClient client(port(), within);
    ASSERT_TRUE(client.send_all("GET " + target + " HTTP/1.1\r\nHost: a\r\n\r\n", within));
    const HttpResponse response = client.read_response(within);
    EXPECT_EQ(response.head + response.body, origin_answer(target));
    EXPECT_LT(since(begin), within);
  }

  std::unique_ptr<Origin> origin_;
  std::unique_ptr<Firewall> firewall_;
  int fresh_ = 0;
};

// A thousand clients trickle a request head at one byte a second. Bytes that
// never complete a head are no activity, so the idle timeout closes every one
// of them about ttl after its accept, and the loop keeps answering a normal
// client meanwhile.
TEST_F(FaultTest, SlowlorisClientsAreClosedByTheIdleTimeout) {
  constexpr int kSlow = 1000;
  constexpr int kTtl = 3;
  ASSERT_TRUE(raise_fd_limit(kSlow + 200)) << "the descriptor limit cannot be raised far enough";
  FirewallOptions options;
  options.ttl = kTtl;
  // All from one address, which the default limit per address would stop.
  options.max_connections_per_ip = 0;
  start(options);
  Prober prober(port());

  const std::string head = "GET /slowloris HTTP/1.1\r\nHost: a\r\nUser-Agent: one byte at a time\r\n";
  std::vector<RawClient> slow(kSlow);
  std::vector<Clock::time_point> connected(kSlow);
  for (int i = 0; i < kSlow; ++i) {
    ASSERT_TRUE(slow[i].connect(port())) << i;
    connected[i] = Clock::now();
  }
  const std::vector<Millis> after =
      await_closes(slow, connected, Millis((kTtl + 5) * 1000), [&](RawClient& client, int second) {
        if (second < static_cast<int>(head.size())) send(client.fd(), &head[second], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      });
  // The close comes in the first loop pass whose clock second is past the
  // accept's second plus ttl.
  expect_closed_within(after, Millis((kTtl - 1) * 1000), Millis((kTtl + 2) * 1000));
  prober.expect_served_throughout();
  EXPECT_EQ(origin_->connections_accepted(), 1u) << "an unfinished head reached the backend";
}

// More connections than the firewall has descriptors: accepting pauses
// instead of failing in a tight loop, the connections it already has go on
// being served, and once the flood ends new clients are served again.
TEST_F(FaultTest, DescriptorFloodNeitherSpinsNorStopsTheService) {
  constexpr int kLimit = 256;
  constexpr int kFlood = 600;
  ASSERT_TRUE(raise_fd_limit(kFlood + 200)) << "the descriptor limit cannot be raised far enough";
  // The program raises its soft limit to the hard one: lower both.
  TempDir wrapper_dir("bastivo-fault");
  ASSERT_TRUE(wrapper_dir.write("bastivod", "#!/bin/sh\nulimit -n " + std::to_string(kLimit) +
                                                " || exit 111\nexec " BASTIVO_BINARY_DIR "/service/bastivod \"$@\"\n"));
  ASSERT_EQ(chmod(wrapper_dir.file("bastivod").c_str(), 0755), 0);
  FirewallOptions options;
  options.binary = wrapper_dir.file("bastivod");
  options.ttl = 60;  // the flood's idle connections must outlast the measurement
  // The descriptors run out here, not the connections one address may hold.
  options.max_connections_per_ip = 0;
  start(options);
  Prober prober(port());

  std::vector<RawClient> flood(kFlood);
  int connected = 0;
  for (RawClient& client : flood) {
    if (client.try_connect(port(), 2s) == 0) ++connected;
  }
  ASSERT_GT(connected, kLimit + 100) << "the flood did not exceed the firewall's descriptors";
  // The firewall holds as many as its limit lets it, and no more.
  EXPECT_TRUE(eventually([&] { return open_descriptors(pid()) >= kLimit - 2; }, 5s))
      << open_descriptors(pid()) << " descriptors open, limit " << kLimit;
  EXPECT_LE(open_descriptors(pid()), static_cast<size_t>(kLimit));

  // With descriptors exhausted and clients waiting in the backlog, the loop
  // must rest rather than retry accepting at full speed.
  const double cpu_before = cpu_seconds(pid());
  const auto begin = Clock::now();
  std::this_thread::sleep_for(3s);
  const double cpu = cpu_seconds(pid()) - cpu_before;
  const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
  ASSERT_GE(cpu_before, 0);
  RecordProperty("cpu_share_percent", std::to_string(static_cast<int>(100 * cpu / wall)));
  EXPECT_LT(cpu / wall, 0.2) << cpu << " s of CPU in " << wall << " s";

  for (RawClient& client : flood) client.close();
  expect_fresh_client_served(5s);
  expect_fresh_client_served();
  prober.expect_served_throughout();
  EXPECT_TRUE(firewall_->running());
}

// Backends that accept and never answer, reset, or close in mid-response:
// the client of that request is closed with exactly what the backend sent
// (nothing, or the partial response), the backend connection goes with it,
// and no one else waits. A backend that refuses connections is covered by
// ProxyTest.RefusingBackendGetsTheClientA502.
TEST_F(FaultTest, MisbehavingBackendsCloseOnlyTheirOwnClient) {
  constexpr int kTtl = 3;
  const std::string partial = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly the first bytes";
  struct Case {
    const char* name;
    AcceptMode mode;  // for the backend connection of this request
    const char* target;
    std::string answer;  // all the client receives before the close
    Millis at_least;
    Millis at_most;
  };
  const Case cases[] = {
      // The silent backend holds the connection until the idle timeout, and
      // the client is told that the backend did not answer.
      {"accepts and never answers", AcceptMode::silent, "/silent",
       "HTTP/1.1 504 Gateway Timeout\r\n\r\n504 Gateway Timeout", Millis((kTtl - 1) * 1000),
       Millis((kTtl + 2) * 1000)},
      // Whether the reset ends the connect itself (a 502) or the connection
      // just made is a matter of timing: either answer is sound.
      {"resets at accept", AcceptMode::reset, "/any", "", 0ms, 1000ms},
      {"resets on the request", AcceptMode::serve, "/reset", "", 0ms, 1000ms},
      {"closes in mid-response", AcceptMode::serve, "/truncated", partial, 0ms, 1000ms},
  };
  OriginOptions origin;
  origin.handler = [partial](const OriginRequest& request, OriginReply& reply) {
    if (request.target == "/reset") {
      reply.reset = true;
    } else if (request.target == "/truncated") {
      reply.raw = partial;
      reply.close_after = true;
    } else {
      default_reply(request, reply);
    }
  };
  FirewallOptions options;
  options.ttl = kTtl;
  start(options, std::move(origin));
  Prober prober(port());

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t backend = origin_->connections_accepted();
    origin_->set_mode(c.mode);
    RawClient client(port());
    const auto begin = Clock::now();
    ASSERT_TRUE(client.send_all(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_TRUE(origin_->wait_for_connections(backend + 1));
    origin_->set_mode(AcceptMode::serve);

    const ReadResult result = client.read_until_close(Millis((kTtl + 4) * 1000));
    const Millis waited = since(begin);
    if (c.mode == AcceptMode::reset && result.data == "HTTP/1.1 502 Bad Gateway\r\n\r\n502 Bad Gateway") {
      EXPECT_TRUE(result.closed);
    } else {
      EXPECT_EQ(result.data, c.answer);
    }
    EXPECT_TRUE(result.eof());
    EXPECT_GE(waited, c.at_least);
    EXPECT_LE(waited, c.at_most);
    EXPECT_TRUE(eventually([&] { return origin_->connection(backend).closed; }, 2s)) << "the backend side stays open";
    EXPECT_TRUE(firewall_->running());
    expect_fresh_client_served();
  }
  prober.expect_served_throughout();
}

// Clients that reset in the middle of an upload or of a large response, and
// clients that send a head that never ends: the firewall closes what belongs
// to them (the backend connection too), keeps its memory, and serves the
// next client.
TEST_F(FaultTest, MisbehavingClientsLeaveTheFirewallServing) {
  constexpr int kTtl = 3;
  OriginOptions origin;
  origin.handler = [](const OriginRequest& request, OriginReply& reply) {
    if (request.target == "/big") {
      reply.generated_size = 64u << 20;
      reply.generated_seed = 3;
    } else {
      default_reply(request, reply);
    }
  };
  FirewallOptions options;
  options.ttl = kTtl;
  start(options, std::move(origin));
  Prober prober(port());

  // Runs what a client does on a connection whose request opens backend
  // connection number `backend`, then waits for the firewall to close that
  // backend connection.
  auto expect_backend_closed = [&](const std::function<void(RawClient&, size_t)>& misbehave) {
    const size_t backend = origin_->connections_accepted();
    RawClient client(port());
    misbehave(client, backend);
    EXPECT_TRUE(eventually([&] { return origin_->connection(backend).closed; }, 5s)) << "the backend side stays open";
  };
  struct Case {
    const char* name;
    std::function<void()> misbehave;
  };
  const Case cases[] = {
      {"resets in the middle of an upload",
       [&] {
         expect_backend_closed([&](RawClient& client, size_t backend) {
           ASSERT_TRUE(client.send_all("POST /upload HTTP/1.1\r\nHost: a\r\nContent-Length: 4194304\r\n\r\n"));
           ASSERT_TRUE(client.send_generated(1u << 20, 11));
           ASSERT_TRUE(origin_->wait_for_connections(backend + 1));
           ASSERT_TRUE(eventually([&] { return origin_->connection(backend).received > (256u << 10); }, 5s));
           client.abort();
         });
       }},
      {"resets while a large response streams",
       [&] {
         expect_backend_closed([&](RawClient& client, size_t) {
           ASSERT_TRUE(client.send_all("GET /big HTTP/1.1\r\nHost: a\r\n\r\n"));
           ASSERT_EQ(client.read_exact(1u << 20).size(), 1u << 20);
           client.abort();
         });
       }},
      {"sends 16 KiB of head without a blank line",
       [&] {
         // The buffer fills without a complete head: the client is answered
         // 400 at once and closed. Two rounds: what the first leaves
         // resident, the second must not add to.
         std::string head = "GET /endless HTTP/1.1\r\nHost: a\r\n";
         for (int i = 0; head.size() < 16384; ++i) {
           head += "X-Filler-" + std::to_string(i) + ": " + std::string(60, 'f') + "\r\n";
         }
         head.resize(16384);
         constexpr int kClients = 100;
         const size_t backends = origin_->connections_accepted();
         long rss[2] = {0, 0};
         for (long& after_round : rss) {
           std::vector<RawClient> clients(kClients);
           for (int i = 0; i < kClients; ++i) {
             ASSERT_TRUE(clients[i].connect(port()));
             ASSERT_TRUE(clients[i].send_all(head));
           }
           const auto begin = Clock::now();
           for (RawClient& client : clients) {
             const ReadResult result = client.read_until_close(Millis(kTtl * 1000));
             EXPECT_EQ(result.data, "HTTP/1.1 400 Bad Request\r\n\r\n400 Bad request");
             EXPECT_TRUE(result.closed);
           }
           EXPECT_LT(since(begin), Millis((kTtl - 1) * 1000)) << "the answers waited for the idle timeout";
           // The firewall lets a refused connection go once its client has
           // closed too.
           clients.clear();
           after_round = settled_rss_kib(pid());
         }
         // A hundred records kept would stay resident: 1.6 MiB of filled
         // buffers alone.
         if (!kAddressSanitizer) {
           EXPECT_LT(rss[1] - rss[0], 1024) << "KiB resident after each round: " << rss[0] << ", " << rss[1];
         }
         EXPECT_EQ(origin_->connections_accepted(), backends) << "an unfinished head reached the backend";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.misbehave();
    EXPECT_TRUE(firewall_->running());
    expect_fresh_client_served();
  }
  prober.expect_served_throughout();
  EXPECT_EQ(firewall_->stop(), 0) << firewall_->stderr_text();
}

// A body far larger than the buffer, taken by a backend that reads 64 KiB
// at a time, arrives whole and unchanged while the loop answers another
// client promptly. The firewall hands the body to the kernel as fast as the
// kernel takes it, and the send buffer towards the backend grows to
// megabytes: the backend may still be reading for seconds after the
// firewall's last read from the client. A connection whose backend is still
// taking the body is not idle: in the first case ttl is far above the 3.3 s
// the backend reads, in the second the backend reads for 6.5 s with ttl 2.
TEST_F(FaultTest, LargeUploadThroughSlowBackendArrivesWhole) {
  constexpr uint64_t kSize = 4u << 20;
  struct Case {
    int ttl;
    Millis interval;  // between the backend's reads of 64 KiB
  };
  for (const Case& c : {Case{10, 50ms}, Case{2, 100ms}}) {
    SCOPED_TRACE("ttl " + std::to_string(c.ttl) + ", a read every " + std::to_string(c.interval.count()) + " ms");
    OriginOptions origin;
    // A fixed receive buffer at the backend, so that only the firewall's
    // side queues much.
    origin.receive_buffer = 64 << 10;
    origin.handler = [](const OriginRequest& request, OriginReply& reply) {
      if (request.method == "POST") {
        reply.body = request.body_sha256;
      } else {
        default_reply(request, reply);
      }
    };
    FirewallOptions options;
    options.ttl = c.ttl;
    start(options, std::move(origin));
    Prober prober(port());
    // Only backend connections made from now on read slowly: the upload's.
    origin_->set_slow_read(64u << 10, c.interval);

    const int answered_before = prober.answered();
    RawClient upload(port());
    ASSERT_TRUE(upload.send_all("POST /upload HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(kSize) +
                                "\r\n\r\n"));
    ASSERT_TRUE(upload.send_generated(kSize, 21, 30s));
    const HttpResponse response = upload.read_response(30s);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, generated_sha256(kSize, 21));
    ASSERT_TRUE(origin_->wait_for_connections(2));
    const OriginConnection backend = origin_->connection(1);
    EXPECT_GE(backend.received, kSize) << "the backend connection got only part of the body";
    // The upload took seconds; the other client was answered throughout.
    EXPECT_GE(prober.answered() - answered_before, 5);
    prober.expect_served_throughout();
  }
}

// A flood of refusals onto a disk that fills: the firewall keeps answering,
// says once on standard error that lines are lost and once that they are
// written again when room returns. The attack log lies on a small tmpfs of
// its own (mounting needs root; it is unmounted at the end).
TEST(LogDisk, AFullDiskStopsTheLinesNotTheFirewall) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  Origin origin;
  FirewallOptions options;
  options.backend_port = origin.port();
  options.static_filters = default_method_filter() +
                           "  <filter type=\"basic\">\n"
                           "   <rule name=\"quote\" keyword=\"'\" status=\"valid\" group=\"2\"/>\n"
                           "  </filter>\n";
  Firewall firewall(options);
  const std::string attack = firewall.base_dir() + "/logfiles/attack";
  ASSERT_TRUE(make_dirs(attack));
  ASSERT_EQ(std::system(("mount -t tmpfs -o size=64k bastivo-test " + attack).c_str()), 0);
  // The program holds a file there: it is stopped first, however the test ends.
  struct Unmount {
    Firewall& firewall;
    std::string at;
    ~Unmount() {
      firewall.stop();
      EXPECT_EQ(std::system(("umount " + at).c_str()), 0);
    }
  } unmount{firewall, attack};
  ASSERT_TRUE(firewall.start());

  auto refused = [&](const std::string& target) {
    RawClient client(firewall.port());
    EXPECT_TRUE(client.send_all("GET " + target + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    return client.read_response().status;
  };
  EXPECT_EQ(refused("/first'"), 403);
  ASSERT_TRUE(firewall.wait_for_attack_log("GET /first' "));
  {
    FILE* filler = std::fopen((attack + "/filler").c_str(), "w");
    ASSERT_NE(filler, nullptr);
    std::setvbuf(filler, nullptr, _IONBF, 0);
    while (std::fputc('f', filler) != EOF) {
    }
    std::fclose(filler);
  }
  for (int i = 0; i < 100; ++i) ASSERT_EQ(refused("/full" + std::to_string(i) + "'"), 403) << i;
  ASSERT_TRUE(firewall.wait_for_stderr("attack log: cannot write "));
  const std::string full = firewall.stderr_text();
  EXPECT_NE(full.find(": No space left on device; requests are still served, their lines are lost until it can\n"),
            std::string::npos)
      << full;
  EXPECT_EQ(full.find("attack log: cannot write "), full.rfind("attack log: cannot write ")) << full;

  ASSERT_EQ(::unlink((attack + "/filler").c_str()), 0);
  EXPECT_EQ(refused("/room'"), 403);
  EXPECT_TRUE(firewall.wait_for_stderr("attack log: writing "));
  EXPECT_TRUE(firewall.wait_for_attack_log("GET /room' "));
  // Every line in the log is whole.
  std::istringstream lines(firewall.attack_log());
  for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("127.0.0.1 - - [", 0), 0u) << line;
  EXPECT_EQ(firewall.stop(), 0);
}

}  // namespace
}  // namespace bastivo::test
