// The engine's loop: one thread, one epoll set over the listening socket and
// both sockets of every connection.
//
// A pass: take the time, wait for readiness (at most one second, so that the
// stop flag is seen within about a second), accept new clients, then serve
// each connection that had an event, in a fixed order of work: read the
// client, read the backend, write to the client, write to the backend, then
// decide whether the connection is finished. After that, connections whose
// idle deadline has passed are closed and the DoS table is swept.
//
// Interest is level-triggered and kept minimal: a socket is watched for
// reading while its buffer has room, and for writing only after a write
// would have blocked; every other write is tried at once in the pass that
// produced the bytes. A socket with no interest at all is taken out of the
// set, so that a hang-up on it cannot make the loop spin.
#include "engine/engine.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <linux/sockios.h>
#include <malloc.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/host_name.h"
#include "base/ip_address.h"
#include "base/ipv4.h"
#include "base/trace.h"
#include "config/listen_plan.h"
#include "config/profile.h"
#include "config/config_replace.h"
#include "config/site_config.h"
#include "engine/address_counts.h"
#include "engine/engine_internal.h"
#include "engine/forwarded_for.h"
#include "engine/log_message.h"
#include "engine/auth_workers.h"
#include "engine/request_logs.h"
#include "engine/test_hooks.h"
#include "engine/tls.h"
#include "rules/dos_table.h"
#include "checks/request_checks.h"

namespace bastivo {

std::atomic<int> stop_flag{1};
EngineCounters engine_counters;

std::string EngineRun::listen_error() const {
  std::lock_guard lock(error_lock_);
  return listen_error_;
}

void EngineRun::set_listen_error(std::string text) {
  std::lock_guard lock(error_lock_);
  listen_error_ = std::move(text);
}

void EngineRun::start(uint16_t run_port, bool run_detect_only) {
  loop_counters_reset(loop_counters());
  listen_state.store(0);
  set_listen_error("");
  port.store(run_port, std::memory_order_relaxed);
  detect_only.store(run_detect_only, std::memory_order_relaxed);
}

EngineRun& engine_run() {
  static EngineRun run;
  return run;
}

namespace {
// Set by engine_reopen_logs (from a signal handler too), taken by the loop.
std::atomic<bool> g_reopen_logs{false};
}  // namespace

void engine_reopen_logs() { g_reopen_logs.store(true, std::memory_order_relaxed); }

uint64_t steady_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

void count_refused(const Connection& c, const char* reason) {
  count_refusal(loop_counters(), refusal_reason_of(reason), c.client_ip);
}

namespace {

// The version the start banner names: a fixed text of the banner, kept as it
// has always been printed, not the product's version (base/version.h).
constexpr char kBannerVersion[] = "0.90";

constexpr int kMaxEvents = 512;
constexpr int kAcceptsPerPass = 256;
// Rounds of backend read and client write one connection gets in a pass.
constexpr int kRelayRounds = 8;
// Once this many connections have closed since the most there were, and at
// least half of those are gone, the memory they held goes back to the
// system.
constexpr int kTrimAfterClosed = 256;

// Idle deadlines are kept by second on a wheel of this many slots (a power
// of two), so that setting one costs the same however many connections are
// open, whatever the deadline: a refused client's short linger among
// thousands of idle connections with ttl ahead of it, or deadlines after the
// console shortened ttl.
constexpr int64_t kWheelSlots = 1024;

// Bits of Connection::ready: what epoll reported for the connection this pass.
constexpr uint32_t kClientIn = 1;
constexpr uint32_t kClientOut = 2;
constexpr uint32_t kServerIn = 4;
constexpr uint32_t kServerOut = 8;

// epoll data: the connection's address, with the low bit telling the
// backend socket from the client socket; 0 is the first listener and 6 the
// second (no connection lies at address 6).
constexpr uint64_t kServerSide = 1;
constexpr uint64_t kListenerTag = 0;
constexpr uint64_t kSecondListenerTag = 6;
// The password workers' eventfd: no connection lies at address 2.
constexpr uint64_t kAuthTag = 2;
// The engine's own eventfd, which a reload or a stop written from another
// thread (or a signal handler) wakes the loop with: nor at address 4.
constexpr uint64_t kWakeTag = 4;

// While a stop waits for requests in flight, how often the loop looks again
// at connections whose last bytes the kernel still holds for the client.
constexpr int kDrainPollMs = 100;

// One listening socket of a run, as the listen plan names it.
struct Listener {
  int fd = -1;
  bool watched = false;
  ListenSocket socket;
};

// What one run of the loop has to itself: its listeners (the TLS port and
// the plain port beside it, or the one port), the settings it took at its
// start (or from a reload since) and its drain. Made afresh by every run.
struct Run {
  ListenPlan plan;
  std::vector<Listener> listeners;
  bool accept_paused = false;  // out of descriptors: accepting waits
  int64_t accept_resume = 0;
  EngineSettings settings;
  // A stop that lets requests in flight finish (engine_drain): the
  // listener is closed, and the loop ends once no connection is busy or
  // the deadline has passed.
  bool draining = false;
  std::chrono::steady_clock::time_point drain_deadline;
};

// The engine's state over the life of the process: the connections and what
// keeps track of them persist across Stop and Start.
struct Engine {
  ListLink connections;  // in order of acceptance
  // DeadlineLinks: slot d % kWheelSlots holds the connections whose deadline
  // is d, d + kWheelSlots, ...; a deadline set behind wheel_time waits in
  // overdue. Every second before wheel_time has been expired.
  ListLink wheel[kWheelSlots];
  ListLink overdue;
  int64_t wheel_time = 0;
  int count = 0;
  Run run;
  // The readiness set lives as long as the process: connections left open by
  // a stopped run stay registered and are served again by the next run.
  int poller = -1;
  // Connections whose head waits for a password verdict, by their id (a
  // verdict may arrive after its connection is gone); ids are never reused.
  uint64_t next_id = 0;
  std::unordered_map<uint64_t, Connection*> awaiting;
  int auth_event = -1;
  // Open connections per client address, as far as they count against the
  // limit. Kept across runs, like the connections it counts.
  AddressCounts addresses;
  // The most connections open at once since memory was last given back,
  // and the second it was last looked at.
  int peak = 0;
  int64_t peak_checked = 0;
  // The plan the loop listens by and its sockets, for a reload readied on
  // another thread to compare its own with (the loop writes them when a run
  // starts, takes a reload in or closes its listeners).
  std::mutex in_force_lock;
  ListenPlan plan_in_force;
  std::vector<int> fds_in_force;
};


// A stop asked for with engine_drain, and the eventfd that wakes the loop,
// both for a signal handler: lock-free atomics and write() only.
std::atomic<int> g_drain_asked{0};
std::atomic<int> g_wake_fd{-1};

// A reload handed to the loop, which takes it at the start of a pass.
struct ReloadSlot {
  std::mutex lock;
  std::condition_variable taken_signal;
  EngineReload* pending = nullptr;
  bool taken = false;
};

ReloadSlot& reload_slot() {
  static ReloadSlot slot;
  return slot;
}

void wake_loop() {
  const int fd = g_wake_fd.load();
  if (fd < 0) return;
  const uint64_t one = 1;
  // A full counter already wakes the loop.
  (void)!::write(fd, &one, sizeof one);
}

Engine& engine() {
  static Engine state;
  return state;
}

std::string call_failed(const char* call, int port, int error) {
  return std::string(call) + "(" + std::to_string(port) + "): " + std::strerror(error);
}

uint32_t event_bits(uint32_t events, bool server_side) {
  uint32_t bits = 0;
  // A hang-up or error is read (or written) to learn what happened.
  if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) bits |= server_side ? kServerIn : kClientIn;
  if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) bits |= server_side ? kServerOut : kClientOut;
  return bits;
}

void watch(Endpoint& e, uint64_t tag, uint32_t want) {
  const int fd = e.read_fd >= 0 ? e.read_fd : e.write_fd;
  if (fd < 0) {
    e.watched = 0;
    return;
  }
  if (want == e.watched) return;
  epoll_event ev{};
  ev.events = want;
  ev.data.u64 = tag;
  const int op = e.watched == 0 ? EPOLL_CTL_ADD : want == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
  if (epoll_ctl(engine().poller, op, fd, &ev) == 0) {
    e.watched = want;
  } else if (op == EPOLL_CTL_ADD && errno == EEXIST) {
    if (epoll_ctl(engine().poller, EPOLL_CTL_MOD, fd, &ev) == 0) e.watched = want;
  } else {
    log_message(1, "epoll_ctl(%d): %s", fd, std::strerror(errno));
  }
}

void update_interest(Connection& c) {
  Endpoint& client = c.client;
  Endpoint& server = c.server;
  const RequestChannel& request = c.request;
  const AnswerChannel& answer = c.answer;
  const uint64_t tag = reinterpret_cast<uintptr_t>(&c);

  uint32_t want = 0;
  if (handshaking(c)) {
    if (client.read_fd >= 0) want = tls_wants_write(client) ? EPOLLOUT : EPOLLIN;
  } else {
    if (client.read_fd >= 0 && (c.phase != Phase::open || request.fill < kBufferSize)) want |= EPOLLIN;
    if (client.write_fd >= 0 && unsent(answer)) want |= EPOLLOUT;
  }
  watch(client, tag, want);

  want = 0;
  if (server.read_fd >= 0 && !c.backend_connecting && answer.fill < kBufferSize) want |= EPOLLIN;
  if (server.write_fd >= 0 && (c.backend_connecting || request.head_pending || request.sent < request.scan)) {
    want |= EPOLLOUT;
  }
  watch(server, tag | kServerSide, want);
}

// Publishes the run's listeners as the ones in force.
void publish_listeners() {
  Engine& e = engine();
  std::lock_guard lock(e.in_force_lock);
  e.plan_in_force = e.run.plan;
  e.fds_in_force.clear();
  for (const Listener& listener : e.run.listeners) e.fds_in_force.push_back(listener.fd);
}

void set_port_sharing(int fd, bool on) {
  const int value = on ? 1 : 0;
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &value, sizeof value);
}

// The tag of the run's listener at index in epoll data.
uint64_t listener_tag(std::size_t index) { return index == 0 ? kListenerTag : kSecondListenerTag; }

// Returns the socket listening on socket.port at the plan's address, or -1
// with the failed call and its reason in failure. With share, the port may
// be one that a listener of the run holds with port sharing on (a reload
// that moves the listener to another address of the same port, 0.0.0.0 to
// ::, binds the new socket while the old one still takes clients, so that
// none is refused in between). The sharing ends once the socket listens:
// no other program, nor a second firewall, may join the port later.
int open_listener(const ListenPlan& plan, const ListenSocket& socket_plan, bool share, std::string& failure) {
  const int port = socket_plan.port;
  const int family = plan.address.is_v4() ? AF_INET : AF_INET6;
  const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    log_message(1, "Listen: socket: %s", std::strerror(errno));
    failure = call_failed("socket", port, errno);
    return -1;
  }
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (share) setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  if (family == AF_INET6) {
    // :: takes IPv4 clients as well where the system allows it; any other
    // IPv6 address is that address alone.
    const int v6_only = plan.dual_stack ? 0 : 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, sizeof v6_only);
  }
  // Answers go out as soon as they are written. Accepted sockets inherit the
  // option from the listener, which saves a call for every client.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_storage addr{};
  const socklen_t length = ip_to_sockaddr(plan.address, static_cast<uint16_t>(port), addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
    const int error = errno;
    log_message(1, "Listen: af %d bind(%d): %s", family, port, std::strerror(error));
    if (error == EACCES && port < 1024) {
      log_message(1, "Listen: port %d is a privileged port: run as root or grant the program CAP_NET_BIND_SERVICE",
                  port);
    }
    if (error == EADDRNOTAVAIL) {
      log_message(1, "Listen: %s is not an address of this machine (listen_address of <site>)",
                  ip_text(plan.address).c_str());
    }
    failure = call_failed("bind", port, error);
    close(fd);
    return -1;
  }
  // The design's backlog of 16 drops connections under any real burst.
  if (listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    log_message(1, "Listen: af %d listen(%d): %s", family, port, std::strerror(error));
    failure = call_failed("listen", port, error);
    close(fd);
    return -1;
  }
  if (share) set_port_sharing(fd, false);
  return fd;
}

// Opens every socket of plan into listeners; a port that one of the
// listeners in force (in_force, by plan.sockets of current) holds is
// shared with it while the new socket binds. Returns false, with nothing
// left open and failure set, when one cannot be opened.
bool open_listeners(const ListenPlan& plan, std::vector<Listener>& listeners, std::string& failure,
                    const ListenPlan* current = nullptr, const std::vector<int>* in_force = nullptr) {
  listeners.clear();
  for (const ListenSocket& socket_plan : plan.sockets) {
    int held = -1;
    for (std::size_t i = 0; current != nullptr && i < in_force->size() && i < current->sockets.size(); ++i) {
      if (current->sockets[i].port == socket_plan.port) held = (*in_force)[i];
    }
    if (held >= 0) set_port_sharing(held, true);
    const int fd = open_listener(plan, socket_plan, held >= 0, failure);
    if (held >= 0) set_port_sharing(held, false);
    if (fd < 0) {
      for (const Listener& open : listeners) close(open.fd);
      listeners.clear();
      return false;
    }
    listeners.push_back({fd, false, socket_plan});
  }
  return !listeners.empty();
}

void watch_listeners(bool on) {
  Engine& e = engine();
  for (std::size_t i = 0; i < e.run.listeners.size(); ++i) {
    Listener& listener = e.run.listeners[i];
    if (listener.watched == on) continue;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = listener_tag(i);
    if (epoll_ctl(e.poller, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listener.fd, &ev) == 0) listener.watched = on;
  }
}

// Out of descriptors: the pending clients wait in the backlog rather than
// make every pass fail the same accept. Accepting resumes when a connection
// closes or a second has passed.
void pause_accepting(int64_t now) {
  Engine& e = engine();
  watch_listeners(false);
  e.run.accept_paused = true;
  e.run.accept_resume = now + 1;
}

void resume_accepting() {
  Engine& e = engine();
  if (!e.run.accept_paused) return;
  e.run.accept_paused = false;
  watch_listeners(true);
}

// Closes the run's listeners: from then on it listens no more.
void close_listener() {
  Run& run = engine().run;
  watch_listeners(false);
  if (run.listeners.empty()) return;
  for (const Listener& listener : run.listeners) close(listener.fd);
  run.listeners.clear();
  run.plan = ListenPlan{};
  publish_listeners();
  engine_run().listen_state.store(0);
}

// The address a new connection counts under for the limit of connections
// per address: its own, or for an IPv6 client its /64. A listed balancer's
// or proxy's connections are not counted under it, which would make its
// clients one: each is counted under its client once that is known
// (count_client). Returns false for a connection not counted at accept.
bool counted_address(const IpAddress& client, IpAddress& address) {
  if (listed(engine().run.settings.real_ip_from, client)) return false;
  address = ip_client_key(client);
  return true;
}

// Counts and logs a connection refused over its address's limit: an attack
// log line at most once a second per address.
void note_refused_connection(const IpAddress& client, AddressSlot& slot, int64_t now) {
  engine_counters.connections_refused.fetch_add(1, std::memory_order_relaxed);
  count_refusal(loop_counters(), RefusalReason::dos_connections, client);
  if (slot.refusal_logged != now) {
    slot.refusal_logged = now;
    // A line about a connection: it has sent no head yet.
    LogEntry entry;
    entry.address = client;
    entry.status = 503;
    entry.reason = "DOS_PROTECT:CONNECTIONS";
    SiteConfig& config = site_config();
    std::lock_guard lock(config.mutex);
    attack_log_write(entry);
  }
}

// A connection over its address's limit: answered 503 and closed at once.
// A TLS client is only closed: an answer would need the handshake that the
// limit is there to spare.
void refuse_connection(int fd, const IpAddress& client, bool tls, AddressSlot& slot, int64_t now) {
  note_refused_connection(client, slot, now);
  if (tls) {
    close(fd);
    return;
  }
  answer_and_close(fd, 503, "Service Unavailable", "Too Many Connections");
}

// Accepts what the listener at index has queued, up to a bound per pass.
// Returns true when it stopped at the bound, so that more may be waiting.
bool accept_client(std::size_t index, int64_t now) {
  Engine& e = engine();
  const uint32_t limit = e.run.settings.max_connections_per_ip;
  const Listener& listener = e.run.listeners[index];
  for (int i = 0; i < kAcceptsPerPass; ++i) {
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    trace("accept: start\n");
    const int fd = accept4(listener.fd, reinterpret_cast<sockaddr*>(&addr), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    trace("accept: end\n");
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) pause_accepting(now);
      return false;
    }
    // An IPv4 client of a dual-stack listener comes v4-mapped: from here on
    // it is the plain IPv4 address it is.
    const IpAddress client = ip_from_sockaddr(reinterpret_cast<const sockaddr*>(&addr));
    IpAddress address;
    const bool counted = limit != 0 && counted_address(client, address);
    if (counted) {
      AddressSlot* slot = address_slot(e.addresses, address);
      if (slot != nullptr && slot->open >= limit) {
        refuse_connection(fd, client, listener.socket.tls, *slot, now);
        continue;
      }
    }
    Connection* c = new (std::nothrow) Connection;
    if (c == nullptr) {
      close(fd);
      continue;
    }
    list_append(e.connections, *c);
    ++e.count;
    if (e.count > e.peak) e.peak = e.count;
    count_add(loop_counters().connections, 1);
    c->client_port = port_from_sockaddr(reinterpret_cast<const sockaddr*>(&addr));
    c->client.faces_client = true;
    c->client.read_fd = c->client.write_fd = fd;
    // The session waits for the client's first bytes (tls_handshake_step).
    c->tls_client = listener.socket.tls;
    c->redirect_https = listener.socket.redirect;
    c->timer.link.owner = c;
    c->id = ++e.next_id;
    if (counted && address_open(e.addresses, address)) {
      c->address_counted = true;
      c->counted_address = address;
    }
    real_ip_accept(*c, client);
    set_deadline(*c, now + get_ttl());
    update_interest(*c);
  }
  return true;
}

}  // namespace

bool count_client(Connection& c) {
  Engine& e = engine();
  const uint32_t limit = e.run.settings.max_connections_per_ip;
  if (limit == 0 || c.address_counted) return true;
  const IpAddress address = ip_client_key(c.client_ip);
  AddressSlot* slot = address_slot(e.addresses, address);
  if (slot != nullptr && slot->open >= limit) {
    note_refused_connection(c.client_ip, *slot, engine_now());
    if (handshaking(c)) {
      close_endpoint(c.client);
    } else {
      send_error(c, 503, "Service Unavailable", "", "Too Many Connections");
    }
    return false;
  }
  if (address_open(e.addresses, address)) {
    c.address_counted = true;
    c.counted_address = address;
  }
  return true;
}

namespace {

// Accepts on every listener until none has more queued: what a listener
// that is about to close holds must not be lost with it.
void accept_all_queued(int64_t now) {
  for (std::size_t i = 0; i < engine().run.listeners.size(); ++i) {
    while (accept_client(i, now)) {}
  }
}

// The rules that end a connection, checked after each serve.
bool finished(Connection& c) {
  Endpoint& client = c.client;
  Endpoint& server = c.server;
  const RequestChannel& request = c.request;
  const AnswerChannel& answer = c.answer;
  if (client.write_fd < 0 && client.read_fd < 0) return true;
  // A client that sent its request and closed its side still gets the answer.
  if (c.password.waiting && client.write_fd >= 0) return false;
  if (c.phase == Phase::draining) {
    if (client.write_fd < 0) return true;
    if (server.read_fd >= 0) return false;  // still answering the earlier requests
    close_endpoint(server);
    // The refusal follows the last of those answers once it fits behind
    // them: until then the client takes what is there.
    if (!queue_refusal(c, c.refusal.text, c.refusal.length)) return false;
  }
  if (c.phase == Phase::lingering) {
    if (unsent(answer)) return false;  // the response is still going out
    if (!c.refusal.client_shut) {
      close_write(client);
      c.refusal.client_shut = true;
      if (client.write_fd < 0 && client.read_fd < 0) return true;
    }
    return client.read_fd < 0;  // the client has closed too
  }
  if (client.write_fd < 0) return true;  // the client can no longer be answered
  // A backend that closed (or never connected) ends the connection once what
  // it sent has reached the client.
  if (c.backend_done && server.read_fd < 0) return answer.sent == answer.fill;
  if (client.read_fd < 0) {
    // The client has finished sending. Without a request under way there is
    // nothing more to do; otherwise pass its FIN on once everything it sent
    // went out, and relay the answer until the backend closes.
    if (request.request_count == 0 || (server.read_fd < 0 && server.write_fd < 0)) return answer.sent == answer.fill;
    if (!request.head_pending && request.sent == request.scan && !c.backend_connecting && !request.hold) {
      close_write(server);
    }
  }
  return false;
}

// The backend sent bytes: the first after a request went out ends that
// request's wait, which the latency histogram takes.
void answer_began(Connection& c) {
  if (!c.answer.awaiting) return;
  c.answer.awaiting = false;
  const uint64_t now = steady_us();
  count_latency(loop_counters(), now > c.answer.awaiting_since ? now - c.answer.awaiting_since : 0);
}

// Whether a connection waits for its client's next request with nothing in
// flight: what the metrics call idle.
bool connection_idle(const Connection& c) {
  return c.phase == Phase::open && !c.answer.awaiting && !c.request.head_pending && !c.backend_connecting &&
         !c.password.waiting && c.request.fill == 0 && c.answer.fill == 0 && c.request.body.kind == BodyKind::none;
}

// Counts the idle connections into the loop's gauge; once a second, so that
// thousands of connections cost one walk a second, not one a pass.
void sample_idle() {
  int64_t idle = 0;
  for (const Connection& c : list_entries<Connection>(engine().connections)) idle += connection_idle(c) ? 1 : 0;
  loop_counters().idle.store(idle, std::memory_order_relaxed);
}

void serve(Connection* c) {
  const uint32_t bits = c->ready;
  c->ready = 0;
  Endpoint& client = c->client;
  Endpoint& server = c->server;
  RequestChannel& request = c->request;
  AnswerChannel& answer = c->answer;
  const int64_t now = engine_now();

  // 1. The client.
  // A balancer's PROXY header comes before anything else; like the
  // handshake it must be whole within ttl of the accept, so its bytes do
  // not move the deadline.
  const bool own_bytes = c->proxy == ProxyWait::none || ((bits & kClientIn) && proxy_step(*c));
  // The handshake must finish within ttl of the accept: its steps do not
  // move the deadline, so a client that trickles it out is let go.
  if (own_bytes && handshaking(*c)) {
    if (bits & (kClientIn | kClientOut)) tls_handshake_step(*c);
  }
  if (own_bytes && (bits & kClientIn) && client.read_fd >= 0 && !handshaking(*c)) {
    if (c->phase != Phase::open) {
      // Refused: what the client still sends is read and dropped, so that
      // closing does not reset the connection before the answer arrived.
      if (pull(client, request) > 0) request.fill = request.sent = 0;
    } else {
      trace("pull: start\n");
      const long n = pull(client, request);
      trace("pull: end\n");
      const uint32_t requests = request.request_count;
      const int32_t cleared = request.scan;
      if (n > 0) {
        trace("handle: start\n");
        handle_request(*c);
        trace("handle: end\n");
      }
      // Bytes that only add to an unfinished head are not activity: a head
      // must be complete within ttl of the last real progress, or a client
      // sending a byte a second would hold its connection for ever.
      if (n <= 0 || request.request_count != requests || request.scan != cleared || request.head_pending ||
          request.body.kind != BodyKind::none) {
        set_deadline(*c, now + get_ttl());
      }
    }
  }

  // 2. The backend, and 3. towards the client. The backend's bytes are
  // relayed exactly as received. While the backend fills the whole buffer
  // and the client takes all of it, both go round again within this pass, a
  // bounded number of times: a large answer then moves without a wait for
  // readiness between every 16 KiB.
  bool server_ready = (bits & kServerIn) != 0;
  for (int round = 0; round < kRelayRounds; ++round) {
    long n = 0;
    const int32_t room = kBufferSize - answer.fill;
    // With nothing held for a plain client that is not known to be full,
    // what the backend sent goes on at once, in one send with whatever more
    // it has queued when the buffer fills; only what the client does not
    // take stays held.
    if (server_ready && answer.fill == 0 && server.read_fd >= 0 && !c->backend_connecting && c->phase == Phase::open &&
        client.tls == nullptr && client.write_fd >= 0 && !(client.watched & EPOLLOUT)) {
      n = pull(server, answer);
      if (n > 0) {
        answer_scan(answer.scanner, answer.buf, static_cast<size_t>(n));
        answer_began(*c);
      }
      if (n == 0 || n == kFailed) {
        close_endpoint(server);
        c->backend_done = true;
      }
      set_deadline(*c, now + get_ttl());
      if (n <= 0) break;
      const char* further = nullptr;
      long further_moved = 0;
      if (push_with_queued(answer, server, client, n == room, further, further_moved) == kFailed) break;
      if (further_moved > 0) answer_scan(answer.scanner, further, static_cast<size_t>(further_moved));
      // Another round only when the client took everything and the backend
      // may have more.
      if (answer.fill != 0 || further_moved < kFurtherSize) break;
      continue;
    }
    if (server_ready && server.read_fd >= 0 && !c->backend_connecting) {
      trace("pull server: start\n");
      n = pull(server, answer);
      trace("pull server: end\n");
      if (n > 0) {
        answer_scan(answer.scanner, answer.buf + answer.fill - n, static_cast<size_t>(n));
        answer_began(*c);
      }
      if (n == 0 || n == kFailed) {
        close_endpoint(server);
        c->backend_done = true;
      }
      if (c->phase != Phase::lingering) set_deadline(*c, now + get_ttl());
    }
    // Written at once unless the socket is known to be full, in which case
    // the next writable event does it.
    trace("trace01\n");
    if (unsent(answer) && client.write_fd >= 0 && !handshaking(*c) &&
        (!(client.watched & EPOLLOUT) || (bits & kClientOut))) {
      // A client that keeps taking the answer is not idle: once the backend
      // has finished, its last bytes may need longer than ttl to drain to a
      // slow client, and closing then would cut the response short.
      if (push(answer, client, answer.fill) > 0 && c->phase != Phase::lingering) set_deadline(*c, now + get_ttl());
    }
    // Another round only when this one filled the buffer and emptied it.
    if (n < room || answer.fill != 0 || c->phase == Phase::lingering) break;
    server_ready = true;
  }

  // A WebSocket handshake's answer may have come: the client's held bytes
  // then go on, as frames or as requests.
  if (request.upgrade_waiting) settle_upgrade(*c);

  // The combined and JSON access logs write a request's line once its
  // answer has ended.
  if (c->answer.pending_count != 0) access_log_answers(*c);

  // 4. Towards the backend. A backend that takes the request is as busy as
  // one that answers.
  const uint64_t forwarded = request.bytes_to_backend;
  if (c->backend_connecting && (bits & kServerOut)) finish_connect(*c);
  if (server.write_fd >= 0 && !c->backend_connecting && (!(server.watched & EPOLLOUT) || (bits & kServerOut))) {
    forward_to_backend(*c);
  }
  // A TLS session may hold decrypted bytes that no socket event announces.
  while (client.tls != nullptr && c->tls_ready && client.read_fd >= 0 && c->phase == Phase::open &&
         request.fill < kBufferSize && tls_has_pending(client)) {
    if (pull(client, request) <= 0) break;
    handle_request(*c);
    if (server.write_fd >= 0 && !c->backend_connecting && !(server.watched & EPOLLOUT)) forward_to_backend(*c);
  }
  // A refusal made in step 4 (a request pipelined behind one that went out)
  // queued its answer after step 3 ran: send it now.
  if (unsent(answer) && client.write_fd >= 0 && c->phase == Phase::lingering && !(client.watched & EPOLLOUT)) {
    push(answer, client, answer.fill);
  }

  if (request.bytes_to_backend != forwarded && c->phase == Phase::open) set_deadline(*c, now + get_ttl());

  // 5. Is the connection done?
  trace("trace02\n");
  if (finished(*c)) {
    disconnect(c);
    return;
  }
  update_interest(*c);
}

// The workers' verdicts: each waiting head is checked again with its
// verdict, and whatever that makes goes out as after any read.
void deliver_verdicts(int64_t now) {
  Engine& e = engine();
  std::vector<HashVerdict> verdicts;
  auth_collect(verdicts);
  for (const HashVerdict& verdict : verdicts) {
    auto at = e.awaiting.find(verdict.connection);
    if (at == e.awaiting.end()) continue;  // gone meanwhile
    Connection* c = at->second;
    e.awaiting.erase(at);
    c->password.waiting = false;
    c->password.verdict_set = true;
    c->password.verdict_ok = verdict.ok;
    std::memcpy(c->password.verdict_key, verdict.key, sizeof c->password.verdict_key);
    if (verdict.ok) password_remember(verdict.key);
    set_deadline(*c, now + get_ttl());
    handle_request(*c);
    serve(c);
  }
}

// The connections whose bodies wait for the budget try again (once a
// second: bodies end at their own pace, and few wait at once).
void retry_body_waits() {
  std::vector<Connection*> waiting;
  for (Connection& c : list_entries<Connection>(engine().connections)) {
    if (c.request.hold && c.request.hold->stage == HoldStage::waiting) waiting.push_back(&c);
  }
  for (Connection* c : waiting) {
    handle_request(*c);
    serve(c);
  }
}

// Whether the client still waits for the first byte of an answer to a
// request that the backend took (or whose connect is under way), with
// nothing else on its way to it: then it is told so rather than cut off.
bool waits_for_backend(const Connection& c) {
  if (c.client.write_fd < 0 || unsent(c.answer)) return false;
  if (handshaking(c)) return false;
  if (c.phase == Phase::open) {
    return c.answer.awaiting || c.backend_connecting || (c.request.head_pending && c.server.write_fd >= 0);
  }
  return c.phase == Phase::draining && c.answer.awaiting;
}

ListLink& wheel_slot(int64_t second) {
  return engine().wheel[static_cast<uint64_t>(second) & static_cast<uint64_t>(kWheelSlots - 1)];
}

int queued_bytes(const Endpoint& e) {
  const int fd = e.write_fd >= 0 ? e.write_fd : e.read_fd;
  int queued = 0;
  if (fd < 0 || ioctl(fd, SIOCOUTQ, &queued) != 0) return 0;
  return queued;
}

// Whether the connection's peers are still taking what the kernel queued
// for them. Everything the engine wrote may sit in socket buffers of several
// megabytes while a slow backend reads an upload or a slow client a
// download; the engine sees no event then, but the connection is not idle.
// A queue that has not shrunk since the last deadline is idle after all.
bool peers_still_taking(Connection& c) {
  if (c.phase != Phase::open) return false;
  const int queued = queued_bytes(c.client) + queued_bytes(c.server);
  if (queued <= 0) return false;
  const bool taken = queued < c.timer.queued_at_deadline;
  c.timer.queued_at_deadline = queued;
  return taken;
}

// Closes the connections of one slot whose deadline is earlier than now; the
// others belong to a later turn of the wheel.
void expire_slot(ListLink& slot, int64_t now) {
  for (ListLink* at = slot.next; at != &slot;) {
    Connection* c = static_cast<DeadlineLink*>(at)->owner;
    at = at->next;
    if (c->timer.idle_deadline >= now) continue;
    if (peers_still_taking(*c)) {
      const int queued = c->timer.queued_at_deadline;
      set_deadline(*c, now + get_ttl());
      c->timer.queued_at_deadline = queued;
      continue;
    }
    const bool body_waits = c->phase == Phase::open && c->request.hold && c->request.hold->stage == HoldStage::waiting;
    if (body_waits || waits_for_backend(*c)) {
      if (body_waits && !waits_for_backend(*c)) {
        answer_body_wait_timeout(*c);
      } else {
        answer_backend_timeout(*c);
      }
      if (unsent(c->answer) && c->client.write_fd >= 0) push(c->answer, c->client, c->answer.fill);
      if (finished(*c)) {
        disconnect(c);
      } else {
        update_interest(*c);
      }
      continue;
    }
    disconnect(c);
  }
}

// Closes every connection whose deadline is earlier than now, visiting the
// slot of each second once as the clock passes it.
void expire_idle(int64_t now) {
  Engine& e = engine();
  expire_slot(e.overdue, now);
  if (now < e.wheel_time) {
    // The clock went back: the seconds from now on are visited again as it
    // catches up, so no deadline is missed.
    e.wheel_time = now;
    return;
  }
  if (now - e.wheel_time >= kWheelSlots) {
    for (ListLink& slot : e.wheel) expire_slot(slot, now);  // a stopped engine, or a jump of the clock
  } else {
    for (int64_t second = e.wheel_time; second < now; ++second) expire_slot(wheel_slot(second), now);
  }
  e.wheel_time = now;
}

// The settings the engine takes from the configuration when a run starts
// and when a reload is taken in. The caller holds config.mutex.
void take_settings(const SiteConfig& config) {
  EngineSettings& settings = engine().run.settings;
  settings.ssl = config.ssl_enable != 0;
  settings.site_auth = config.auth_status != 0;
  settings.detect_only = config.detect_only == 1;
  settings.get_body_allowed = config.get_body_allowed == 1;
  settings.max_connections_per_ip = config.max_connections_per_ip;
  settings.real_ip_proxy_protocol = config.real_ip_proxy_protocol == 1;
  settings.real_ip_from = config.real_ip_from;
  settings.max_tls_handshakes = config.max_tls_handshakes;
  engine_run().detect_only.store(settings.detect_only, std::memory_order_relaxed);
}


// Whether a stop must wait for the connection: a request of it is under
// way, or its answer has not all reached the client. A connection that
// waits for its next request, or for the first bytes of a TLS handshake,
// is not busy.
bool busy(const Connection& c) {
  if (c.client.write_fd < 0) return false;  // nothing can reach the client any more
  if (handshaking(c)) return false;
  // A balancer's connection whose PROXY header is not whole carries no
  // request yet, only the part of the header held in the request buffer.
  if (c.proxy == ProxyWait::header) return false;
  if (c.phase != Phase::open) return true;  // an error answer, or the answers before one, go out
  if (c.password.waiting || c.request.head_pending || c.backend_connecting) return true;
  // A request arriving, or its body being passed on.
  if (c.request.fill > 0 || c.request.body.kind != BodyKind::none) return true;
  if (unsent(c.answer)) return true;
  const AnswerScanner& answers = c.answer.scanner;
  if (c.server.read_fd >= 0 && answers.expected > 0 && !answers_complete(answers)) return true;
  // Closing a socket whose last bytes the kernel still holds could reset
  // the connection before the client has them.
  return queued_bytes(c.client) > 0;
}

// Closes the connections a stop need not wait for. Returns true when the
// drain is over: nothing is busy any more, or the deadline has passed (what
// is still open is then closed, and said).
bool drain_pass() {
  Engine& e = engine();
  const bool late = std::chrono::steady_clock::now() >= e.run.drain_deadline;
  int cut = 0;
  for (ListLink* at = e.connections.next; at != &e.connections;) {
    Connection* c = static_cast<Connection*>(at);
    at = at->next;
    if (!busy(*c)) {
      disconnect(c);
    } else if (late) {
      ++cut;
      disconnect(c);
    }
  }
  if (cut > 0) {
    log_message(1, "stop: %d connection%s still busy when drain_seconds ran out, closed", cut,
                cut == 1 ? " was" : "s were");
  }
  return e.count == 0 || late;
}

// The stop engine_drain asked for: no new connections (clients that come
// now are refused by the system), the idle ones closed at once, and a
// bounded wait for the rest.
void begin_drain() {
  Engine& e = engine();
  close_listener();
  int seconds;
  {
    SiteConfig& config = site_config();
    std::lock_guard lock(config.mutex);
    seconds = static_cast<int>(config.drain_seconds);
  }
  e.run.draining = true;
  e.run.drain_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  engine_run().draining.store(1);
  int in_flight = 0;
  for (const Connection& c : list_entries<Connection>(e.connections)) in_flight += busy(c) ? 1 : 0;
  log_message(1, "stop: no new connections; %d with a request in flight may take up to %d s to finish", in_flight,
              seconds);
}

// Switches to the listeners a reload opened for its new plan. The clients
// already queued on the old ones are accepted first; there is no moment in
// which neither takes a connection.
void switch_listeners(EngineReload& reload, int64_t now) {
  Run& run = engine().run;
  accept_all_queued(now);
  watch_listeners(false);
  for (const Listener& listener : run.listeners) close(listener.fd);
  run.listeners.clear();
  for (std::size_t i = 0; i < reload.listeners.size(); ++i) {
    run.listeners.push_back({reload.listeners[i], false, reload.plan.sockets[i]});
  }
  reload.listeners.clear();
  run.plan = reload.plan;
  publish_listeners();
  if (!run.accept_paused) watch_listeners(true);
  engine_run().port.store(run.plan.sockets.front().port, std::memory_order_relaxed);
}

// Takes in the reload handed to the loop, if there is one: between two
// passes, so that no request is under way on this thread, and under the
// configuration's lock, so that no check on another thread sees half of it.
void take_reload(int64_t now) {
  ReloadSlot& slot = reload_slot();
  std::lock_guard guard(slot.lock);
  EngineReload* reload = slot.pending;
  if (reload == nullptr) return;
  slot.pending = nullptr;
  if (!reload->listeners.empty()) switch_listeners(*reload, now);
  SiteConfig& config = site_config();
  ConfigReplaced replaced;
  {
    std::lock_guard lock(config.mutex);
    replaced = config_replace(config, *reload->config);
    set_ttl(reload->ttl);
    take_settings(config);
    std::swap(config.backend_addresses, reload->backend);
  }
  if (replaced.logs_moved) request_logs_close();
  reload->system_log_moved = replaced.system_log_moved;
  if (engine().run.settings.ssl) {
    tls_use_context(reload->tls);
    reload->tls = nullptr;
  } else {
    tls_teardown();
  }
  slot.taken = true;
  slot.taken_signal.notify_all();
}

// After a flood (thousands of idle clients or half-open TLS handshakes) the
// allocator keeps what their records and sessions held, and the process
// stays as large as the flood made it: once enough of them are gone, the
// free memory goes back to the system. Looked at once a second, so that the
// closes of one burst are all counted by then; done rarely.
void give_back_memory(int64_t now) {
  Engine& e = engine();
  if (now == e.peak_checked) return;
  e.peak_checked = now;
  if (e.peak - e.count < kTrimAfterClosed || 2 * e.count > e.peak) return;
#ifdef __GLIBC__
  malloc_trim(0);
#endif
  e.peak = e.count;
}

}  // namespace

EngineReload::EngineReload() = default;

EngineReload::~EngineReload() {
  for (const int fd : listeners) close(fd);
  tls_free_context(tls);
  if (config) {
    std::lock_guard lock(config->mutex);
    config_free(config.get());
  }
}

bool engine_resolve_backend(const SiteConfig& config, std::vector<IpAddress>& addresses, std::string& why) {
  addresses.clear();
  if (config.site_host.empty()) return true;
  if (!resolve_host(config.site_host, addresses, why)) {
    why = "the backend host " + config.site_host + " does not resolve: " + why;
    return false;
  }
  return true;
}

int engine_reload_prepare(EngineReload& reload, std::string& reason) {
  SiteConfig& fresh = *reload.config;
  std::string problem;
  if (!listen_plan(listen_settings(fresh), reload.plan, &problem)) {
    reason = problem;
    return -1;
  }
  reload.port = reload.plan.sockets.front().port;
  if (!engine_resolve_backend(fresh, reload.backend, reason)) return -1;
  if (fresh.ssl_enable) {
    reload.tls = tls_make_context(fresh.server_certificate, fresh.server_key, reason);
    if (reload.tls == nullptr) return -1;
    tls_warn_if_key_exposed(fresh.server_key);
  }
  // The plan in force, read off the loop: it is only written by the loop
  // while it takes a reload, and reloads come one at a time.
  Engine& e = engine();
  std::lock_guard lock(e.in_force_lock);
  if (reload.plan != e.plan_in_force) {
    std::string failure;
    std::vector<Listener> opened;
    if (!open_listeners(reload.plan, opened, failure, &e.plan_in_force, &e.fds_in_force)) {
      reason = "cannot listen on " + engine_listen_places(reload.plan) + ": " + failure;
      return -1;
    }
    for (const Listener& listener : opened) reload.listeners.push_back(listener.fd);
  }
  return 0;
}

std::string engine_listen_places(const ListenPlan& plan) {
  // As it was always said while a site could only listen on one port of
  // every IPv4 address.
  if (plan.sockets.size() == 1 && plan.address == IpAddress::v4(0)) {
    return "port " + std::to_string(plan.sockets.front().port);
  }
  std::string places;
  for (const ListenSocket& socket : plan.sockets) {
    if (!places.empty()) places += ", ";
    places += listen_place(plan, socket);
    if (socket.tls) places += " (HTTPS)";
    if (socket.redirect) places += " (redirected to HTTPS)";
  }
  return places;
}

bool engine_reload(EngineReload& reload, int timeout_ms) {
  ReloadSlot& slot = reload_slot();
  std::unique_lock guard(slot.lock);
  const EngineRun& run = engine_run();
  if (stop_flag.load() != 0 || run.draining.load() != 0 || run.listen_state.load() != 1) return false;
  slot.pending = &reload;
  slot.taken = false;
  wake_loop();
  if (slot.taken_signal.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] { return slot.taken; })) {
    return true;
  }
  slot.pending = nullptr;  // not taken: the engine is stopping or stuck
  return false;
}

void engine_drain() {
  g_drain_asked.store(1);
  wake_loop();
}

const EngineSettings& engine_settings() { return engine().run.settings; }

void set_engine_site_auth(bool on) { engine().run.settings.site_auth = on; }

void set_deadline(Connection& c, int64_t deadline) {
  DeadlineLink& link = c.timer.link;
  c.timer.queued_at_deadline = INT32_MAX;
  if (list_linked(link) && c.timer.idle_deadline == deadline) return;
  c.timer.idle_deadline = deadline;
  if (list_linked(link)) list_unlink(link);
  Engine& e = engine();
  list_append(deadline < e.wheel_time ? e.overdue : wheel_slot(deadline), link);
}

void disconnect(Connection* c) {
  trace("disconnect: start\n");
  // Lines still waiting: the answer under way ends here, with what of it
  // went out.
  if (c->answer.pending_count != 0) access_log_give_up(*c, c->answer.scanner.status, c->answer.scanner.body_bytes);
  close_endpoint(c->server);
  close_endpoint(c->client);
  Engine& e = engine();
  if (c->password.waiting) e.awaiting.erase(c->id);
  if (c->address_counted) address_close(e.addresses, c->counted_address);
  list_unlink(*c);
  if (list_linked(c->timer.link)) list_unlink(c->timer.link);
  delete c;
  --e.count;
  count_add(loop_counters().connections, -1);
  resume_accepting();
  trace("disconnect: end\n");
}

bool engine_await_password(Connection& c, Span password, Span secret, const unsigned char* key) {
  if (!auth_submit(c.id, c.client_ip, password, secret, key)) return false;
  c.password.waiting = true;
  engine().awaiting[c.id] = &c;
  // A head that waits for its verdict is not idle.
  set_deadline(c, engine_now() + get_ttl());
  return true;
}

int engine_main() {
  Engine& e = engine();
  SiteConfig& config = site_config();
  set_engine_now(std::time(nullptr));
  e.run = Run{};
  EngineSettings& settings = e.run.settings;

  std::string plan_problem;
  bool planned;
  {
    std::lock_guard lock(config.mutex);
    config.verbose = 1;
    take_settings(config);
    planned = listen_plan(listen_settings(config), e.run.plan, &plan_problem);
    reset_rule_hits(config);
  }
  const int port = planned ? e.run.plan.sockets.front().port : 0;
  EngineRun& published = engine_run();
  published.start(static_cast<uint16_t>(port), settings.detect_only);
  if (!planned) {
    log_message(1, "Listen: %s", plan_problem.c_str());
    published.set_listen_error(plan_problem);
    published.listen_state.store(-1);
    return -1;
  }

  if (e.poller < 0) e.poller = epoll_create1(EPOLL_CLOEXEC);
  if (e.poller < 0) {
    // Without a readiness set the loop could only spin: the run ends here.
    const int error = errno;
    log_message(1, "epoll_create1: %s; the engine cannot watch its sockets and stops", std::strerror(error));
    published.set_listen_error(std::string("epoll_create1: ") + std::strerror(error));
    published.listen_state.store(-1);
    return -1;
  }
  if (e.auth_event < 0) {
    e.auth_event = auth_workers_start();
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kAuthTag;
    if (e.auth_event >= 0 && epoll_ctl(e.poller, EPOLL_CTL_ADD, e.auth_event, &event) != 0) e.auth_event = -1;
  }
  settings.auth_workers = e.auth_event >= 0;
  if (g_wake_fd.load() < 0) {
    const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeTag;
    if (wake >= 0 && epoll_ctl(e.poller, EPOLL_CTL_ADD, wake, &event) == 0) {
      g_wake_fd.store(wake);
    } else if (wake >= 0) {
      close(wake);  // a reload or stop is then seen within a second instead
    }
  }

  // Without a usable certificate every handshake would fail: the run ends
  // before anything listens, and the program that started it says so.
  if (settings.ssl && !tls_setup()) {
    published.set_listen_error("TLS: the certificate or the key cannot be used");
    published.listen_state.store(-1);
    return -1;
  }

  // A backend by name is resolved here, before the loop runs, and again
  // only at a reload: never while requests wait on the loop. The name is
  // looked up without the lock, which the console's thread may want
  // meanwhile.
  SiteConfig backend;
  {
    std::lock_guard lock(config.mutex);
    backend.site_host = config.site_host;
    backend.site_ip = config.site_ip;
  }
  std::vector<IpAddress> backend_addresses;
  std::string failure;
  if (!engine_resolve_backend(backend, backend_addresses, failure)) {
    log_message(1, "Backend: %s", failure.c_str());
    published.set_listen_error(failure);
    published.listen_state.store(-1);
    return -1;
  }
  {
    std::lock_guard lock(config.mutex);
    config.backend_addresses = std::move(backend_addresses);
  }
  const bool listening = open_listeners(e.run.plan, e.run.listeners, failure);
  if (!listening) published.set_listen_error(failure);
  publish_listeners();
  watch_listeners(true);
  published.listen_state.store(listening ? 1 : -1);

  // For the whole process: TLS writes to the sockets with write(), which has
  // no MSG_NOSIGNAL, and a client that went away must not end the program.
  signal(SIGPIPE, SIG_IGN);
  profile_writer_start(config);

  // Only once clients can connect: a banner after a failed bind told the
  // administrator that a firewall ran which never would.
  if (listening) {
    std::printf("morvin version %s (%s) started on port %d\n", kBannerVersion, "with SSL", port);
    for (const Listener& listener : e.run.listeners) {
      const ListenSocket& socket = listener.socket;
      std::printf("Listening on %s%s\n", listen_place(e.run.plan, socket).c_str(),
                  socket.tls ? " (HTTPS)" : socket.redirect ? " (redirected to HTTPS)" : "");
    }
    if (settings.detect_only) {
      std::printf("Detection only: requests that break a rule are logged as attacks (DETECT:) and passed on\n");
    }
    std::fflush(stdout);
  }

  epoll_event events[kMaxEvents];
  int64_t idle_sampled = 0;
  while (stop_flag.load(std::memory_order_relaxed) == 0) {
    const int64_t now = std::time(nullptr);
    set_engine_now(now);
    if (!e.run.draining) {
      take_reload(now);
      if (g_drain_asked.load() != 0) {
        begin_drain();
        if (drain_pass()) break;
      }
    }
    if (g_reopen_logs.exchange(false, std::memory_order_relaxed)) {
      std::lock_guard lock(config.mutex);
      request_logs_reopen();
    }
    if (now != idle_sampled) {
      sample_idle();
      retry_body_waits();
      idle_sampled = now;
    }
    if (e.run.accept_paused && now >= e.run.accept_resume) resume_accepting();

    trace("select: start\n");
    const int n = epoll_wait(e.poller, events, kMaxEvents, e.run.draining ? kDrainPollMs : 1000);
    if (n > 0) {
      trace("select: ok\n");
      bool listener_ready[2] = {false, false};
      bool verdicts_ready = false;
      Connection* pass = nullptr;
      for (int i = 0; i < n; ++i) {
        const uint64_t tag = events[i].data.u64;
        if (tag == kListenerTag || tag == kSecondListenerTag) {
          listener_ready[tag == kListenerTag ? 0 : 1] = true;
          continue;
        }
        if (tag == kAuthTag) {
          verdicts_ready = true;
          continue;
        }
        if (tag == kWakeTag) {
          uint64_t count;
          (void)!::read(g_wake_fd.load(), &count, sizeof count);
          continue;
        }
        Connection* c = reinterpret_cast<Connection*>(tag & ~kServerSide);
        if (c->ready == 0) {
          c->pass_next = pass;
          pass = c;
        }
        c->ready |= event_bits(events[i].events, (tag & kServerSide) != 0);
      }
      for (std::size_t i = 0; i < e.run.listeners.size() && i < 2; ++i) {
        if (listener_ready[i]) accept_client(i, now);
      }
      while (pass != nullptr) {
        Connection* c = pass;
        pass = c->pass_next;
        serve(c);
      }
      if (verdicts_ready) deliver_verdicts(now);
    } else if (n < 0 && errno != EINTR) {
      log_message(1, "epoll_wait: %s", std::strerror(errno));
    }
    expire_idle(now);
    // The lines of the answers that ended in this pass, in one write.
    request_logs_flush();
    give_back_memory(now);
    // Under the lock, like every check that counts into the table: the
    // console may replace the record's table (config_init) or change its
    // settings (config_load) while the engine runs. The sweep returns at
    // once while the table is empty or the second has not changed.
    {
      std::lock_guard lock(config.mutex);
      if (config.dos_table) dos_sweep(*config.dos_table, now);
    }
    if (e.run.draining && drain_pass()) break;
  }
  if (e.run.draining) g_drain_asked.store(0);
  // The lines of the connections the last pass closed.
  request_logs_flush();

  close_listener();
  // What was learned since the last write is written before the run ends.
  profile_writer_stop();
  return 0;
}

void engine_release_connections() {
  Engine& e = engine();
  while (!list_empty(e.connections)) disconnect(static_cast<Connection*>(e.connections.next));
}

int engine_connection_count() { return engine().count; }

}  // namespace bastivo
