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
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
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
thread_local int engine_loop_index = 0;

std::string EngineRun::listen_error() const {
  std::lock_guard lock(error_lock_);
  return listen_error_;
}

void EngineRun::set_listen_error(std::string text) {
  std::lock_guard lock(error_lock_);
  listen_error_ = std::move(text);
}

void EngineRun::start(uint16_t run_port, bool run_detect_only) {
  const int loops = loop_counters_in_use.load(std::memory_order_relaxed);
  for (int i = 0; i < loops && i < kMaxLoops; ++i) loop_counters_reset(loop_counters_of[i]);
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

// One event loop's state over the life of the process: its connections and
// what keeps track of them persist across Stop and Start. Only the loop's
// own thread touches it while the engine runs.
struct Engine {
  int index = 0;  // the loop's number, from 0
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
  // The eventfd that a reload, a drain or a stop wakes this loop with.
  int wake = -1;
  // The reload this loop took in last (ReloadSlot::generation).
  uint64_t reload_seen = 0;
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


// Open connections per client address, as far as they count against the
// limit: one count for the whole process, whichever loop holds them, in
// shards by address with a lock each. Kept across runs, like the
// connections it counts.
struct SharedAddressCounts {
  static constexpr unsigned kShards = 64;
  struct alignas(64) Shard {
    std::mutex lock;
    AddressCounts counts;
  };
  Shard shards[kShards];

  // The top six bits of a multiplicative hash of the address's fold.
  Shard& of(const IpAddress& address) { return shards[(ip_fold(address) * 2654435761u) >> 26]; }
};
static_assert(SharedAddressCounts::kShards == 64, "the shard is the top 6 bits of the hash");

SharedAddressCounts& address_counts() {
  static SharedAddressCounts counts;
  return counts;
}

// A stop asked for with engine_drain, and the eventfds that wake the loops,
// both for a signal handler: lock-free atomics and write() only. A wake
// slot holds the descriptor plus one, 0 while the loop has none.
std::atomic<int> g_drain_asked{0};
std::atomic<int> g_wake_fds[kMaxLoops];
// How many loops the current or last run started.
std::atomic<int> g_loops{1};

// A reload handed to the loops. The first loop takes in the configuration
// and counts a new generation; every loop, the first too, then takes its
// listeners and its settings at the start of its next pass.
struct ReloadSlot {
  std::mutex lock;
  std::condition_variable taken_signal;
  EngineReload* pending = nullptr;
  bool replaced = false;  // the first loop has taken the configuration in
  // Counted when the first loop has replaced the configuration; read by
  // the others without the lock at every pass.
  std::atomic<uint64_t> generation{0};
  int loops_taken = 0;
  bool taken = false;
};

ReloadSlot& reload_slot() {
  static ReloadSlot slot;
  return slot;
}

void wake_loop() {
  const int loops = g_loops.load();
  for (int i = 0; i < loops && i < kMaxLoops; ++i) {
    const int fd = g_wake_fds[i].load() - 1;
    if (fd < 0) continue;
    const uint64_t one = 1;
    // A full counter already wakes the loop.
    (void)!::write(fd, &one, sizeof one);
  }
}

// The loops, made as a run first needs them and kept for the process, with
// the connections they hold.
std::unique_ptr<Engine> g_engines[kMaxLoops];

Engine& loop_engine(int index) {
  std::unique_ptr<Engine>& slot = g_engines[index];
  if (!slot) {
    slot = std::make_unique<Engine>();
    slot->index = index;
  }
  return *slot;
}

// The loop the calling thread runs; outside the loops (a program that
// calls engine parts directly, as the tests do) the first one.
thread_local Engine* t_engine = nullptr;

Engine& engine() { return t_engine != nullptr ? *t_engine : loop_engine(0); }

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
// How a listening socket is opened: the one socket on its port; one that
// shares the port with a listener in force only while it binds (a reload of
// one loop that moves to another address of the same port); one of several
// of this process side by side on the port, one per loop, sharing it for as
// long as they listen (open_loop_listeners makes sure no other process
// joins them); or bound only, to learn that the port is free.
enum class ListenMode : uint8_t { alone, moving, shared, probe };

int open_listener(const ListenPlan& plan, const ListenSocket& socket_plan, ListenMode mode, std::string& failure) {
  const bool share = mode == ListenMode::moving || mode == ListenMode::shared;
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
  if (mode == ListenMode::probe) return fd;
  // The design's backlog of 16 drops connections under any real burst.
  if (listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    log_message(1, "Listen: af %d listen(%d): %s", family, port, std::strerror(error));
    failure = call_failed("listen", port, error);
    close(fd);
    return -1;
  }
  if (mode == ListenMode::moving) set_port_sharing(fd, false);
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
    const int fd = open_listener(plan, socket_plan, held >= 0 ? ListenMode::moving : ListenMode::alone, failure);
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

// The name that marks a port as taken by one process's loops: an abstract
// socket (no file; it goes with the process), so that a second bastivod or
// console started on the same port fails as it would with one loop.
sockaddr_un group_name(int port, socklen_t& length) {
  sockaddr_un name{};
  name.sun_family = AF_UNIX;
  const int n = std::snprintf(name.sun_path + 1, sizeof name.sun_path - 1, "bastivo-listen-%d", port);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return name;
}

// Whether the name is held by a process of this user (or root): a copy of
// the firewall, the only one that could share our port. Anyone may take an
// abstract name, but only a process of the same user can join the port's
// group; a name another user holds is passed over, or any local user could
// keep the service from starting.
bool name_held_by_our_user(const sockaddr_un& name, socklen_t length) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool ours = false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&name), length) == 0) {
    ucred peer{};
    socklen_t size = sizeof peer;
    ours = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && (peer.uid == geteuid() || peer.uid == 0);
  }
  close(fd);
  return ours;
}

// Whether the plan in force listens on port.
bool port_in_force(const ListenPlan* current, int port) {
  if (current == nullptr) return false;
  for (const ListenSocket& socket : current->sockets) {
    if (socket.port == port) return true;
  }
  return false;
}

void close_all(std::vector<std::vector<Listener>>& per_loop, int& guard) {
  for (const std::vector<Listener>& loop : per_loop) {
    for (const Listener& listener : loop) close(listener.fd);
  }
  per_loop.clear();
  if (guard >= 0) close(guard);
  guard = -1;
}

// The listening sockets of `count` loops on plan: for one loop, as
// open_listeners opens them; for several, each socket of the plan once per
// loop, all with SO_REUSEPORT for as long as they listen, and the kernel
// spreads the connections over them. The kernel lets any process of the
// same user join such a group: so every port not in force already is first
// bound once without the option, which fails while anyone else holds it in
// any way, and the process holds a name for its first port (group_name)
// that a second copy of the firewall cannot take while the first runs (it
// connects to it to learn that it is ours: name_held_by_our_user). Returns
// false, with nothing left open and failure set, when a socket cannot be
// opened.
bool open_loop_listeners(const ListenPlan& plan, int count, std::vector<std::vector<Listener>>& per_loop, int& guard,
                         std::string& failure, const ListenPlan* current = nullptr,
                         const std::vector<int>* in_force = nullptr) {
  per_loop.assign(static_cast<std::size_t>(count > 1 ? count : 1), {});
  guard = -1;
  if (count <= 1) {
    if (open_listeners(plan, per_loop[0], failure, current, in_force)) return true;
    per_loop.clear();
    return false;
  }
  const int first_port = plan.sockets.front().port;
  if (!port_in_force(current, first_port)) {
    guard = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = 0;
    const sockaddr_un name = group_name(first_port, length);
    if (guard >= 0 &&
        (bind(guard, reinterpret_cast<const sockaddr*>(&name), length) != 0 || listen(guard, 16) != 0)) {
      const int error = errno;
      close(guard);
      guard = -1;
      if (error == EADDRINUSE && name_held_by_our_user(name, length)) {
        log_message(1, "Listen: af %d bind(%d): %s", plan.address.is_v4() ? AF_INET : AF_INET6, first_port,
                    std::strerror(error));
        failure = call_failed("bind", first_port, error);
        per_loop.clear();
        return false;
      }
    }
  }
  // Free for us alone: bound once without SO_REUSEPORT (not listened on,
  // so that no client is taken and dropped), then let go.
  for (const ListenSocket& socket_plan : plan.sockets) {
    if (port_in_force(current, socket_plan.port)) continue;
    const int probe = open_listener(plan, socket_plan, ListenMode::probe, failure);
    if (probe < 0) {
      close_all(per_loop, guard);
      return false;
    }
    close(probe);
  }
  for (std::vector<Listener>& loop : per_loop) {
    for (const ListenSocket& socket_plan : plan.sockets) {
      const int fd = open_listener(plan, socket_plan, ListenMode::shared, failure);
      if (fd < 0) {
        close_all(per_loop, guard);
        return false;
      }
      loop.push_back({fd, false, socket_plan});
    }
  }
  return true;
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
// log line at most once a second per address (log_line, which the count
// of the address decides).
void note_refused_connection(const IpAddress& client, bool log_line) {
  engine_counters.connections_refused.fetch_add(1, std::memory_order_relaxed);
  count_refusal(loop_counters(), RefusalReason::dos_connections, client);
  if (log_line) {
    // A line about a connection: it has sent no head yet.
    LogEntry entry;
    entry.address = client;
    entry.status = 503;
    entry.reason = "DOS_PROTECT:CONNECTIONS";
    SiteConfig& config = site_config();
    std::shared_lock lock(config.mutex);
    attack_log_write(entry);
  }
}

// A connection over its address's limit: answered 503 and closed at once.
// A TLS client is only closed: an answer would need the handshake that the
// limit is there to spare.
void refuse_connection(int fd, const IpAddress& client, bool tls, bool log_line) {
  note_refused_connection(client, log_line);
  if (tls) {
    close(fd);
    return;
  }
  answer_and_close(fd, 503, "Service Unavailable", "Too Many Connections");
}

// Counts a new connection of address against limit, in the process's one
// count. Returns false when the address holds as many as it may (log_line
// then tells whether this second's attack log line is still to be
// written); counted tells whether the connection was counted.
bool admit_address(const IpAddress& address, uint32_t limit, int64_t now, bool& counted, bool& log_line) {
  SharedAddressCounts::Shard& shard = address_counts().of(address);
  std::lock_guard lock(shard.lock);
  AddressSlot* slot = address_slot(shard.counts, address);
  if (slot != nullptr && slot->open >= limit) {
    log_line = slot->refusal_logged != now;
    slot->refusal_logged = now;
    return false;
  }
  counted = address_open(shard.counts, address);
  return true;
}

void release_address(const IpAddress& address) {
  SharedAddressCounts::Shard& shard = address_counts().of(address);
  std::lock_guard lock(shard.lock);
  address_close(shard.counts, address);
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
    bool counted = false;
    if (limit != 0 && counted_address(client, address)) {
      bool log_line = false;
      if (!admit_address(address, limit, now, counted, log_line)) {
        refuse_connection(fd, client, listener.socket.tls, log_line);
        continue;
      }
    }
    Connection* c = new (std::nothrow) Connection;
    if (c == nullptr) {
      if (counted) release_address(address);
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
    // Unique in the process: the loop's count and the loop's number (a TLS
    // cookie binds the connection by it).
    c->id = (++e.next_id << 6) | static_cast<uint64_t>(e.index);
    static_assert(kMaxLoops <= 64, "six bits of the id name the loop");
    if (counted) {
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
  bool counted = false;
  bool log_line = false;
  if (!admit_address(address, limit, engine_now(), counted, log_line)) {
    note_refused_connection(c.client_ip, log_line);
    if (handshaking(c)) {
      close_endpoint(c.client);
    } else {
      send_error(c, 503, "Service Unavailable", "", "Too Many Connections");
    }
    return false;
  }
  if (counted) {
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
  auth_collect(e.index, verdicts);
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
    std::shared_lock lock(config.mutex);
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

// Switches to the listeners a reload opened for this loop on its new plan.
// The clients already queued on the old ones are accepted first; there is
// no moment in which neither takes a connection.
void switch_listeners(EngineReload& reload, int64_t now, std::size_t index) {
  Run& run = engine().run;
  accept_all_queued(now);
  watch_listeners(false);
  for (const Listener& listener : run.listeners) close(listener.fd);
  run.listeners.clear();
  std::vector<int>& opened = reload.listeners[index];
  for (std::size_t i = 0; i < opened.size(); ++i) run.listeners.push_back({opened[i], false, reload.plan.sockets[i]});
  opened.clear();
  run.plan = reload.plan;
  publish_listeners();
  if (!run.accept_paused) watch_listeners(true);
  engine_run().port.store(run.plan.sockets.front().port, std::memory_order_relaxed);
}

// The name that keeps the first port of the running loops this process's
// (open_loop_listeners); -1 with a single loop.
int g_listen_guard = -1;

// Takes in the reload handed to the loops, if there is one: between two
// passes, so that no request is under way on this thread. The first loop
// replaces the configuration under its lock, so that no check on another
// loop sees half of it; then each loop, the first too, takes its listeners
// and its settings.
void take_reload(int64_t now) {
  Engine& e = engine();
  ReloadSlot& slot = reload_slot();
  if (e.index != 0 && slot.generation.load(std::memory_order_acquire) == e.reload_seen) return;
  std::lock_guard guard(slot.lock);
  EngineReload* reload = slot.pending;
  SiteConfig& config = site_config();
  if (e.index == 0 && reload != nullptr && !slot.replaced) {
    ConfigReplaced replaced;
    bool ssl;
    {
      std::lock_guard lock(config.mutex);
      replaced = config_replace(config, *reload->config);
      set_ttl(reload->ttl);
      std::swap(config.backend_addresses, reload->backend);
      ssl = config.ssl_enable != 0;
    }
    if (replaced.logs_moved) request_logs_close();
    reload->system_log_moved = replaced.system_log_moved;
    if (ssl) {
      tls_use_context(reload->tls);
      reload->tls = nullptr;
    } else {
      tls_teardown();
    }
    if (reload->guard >= 0) {
      if (g_listen_guard >= 0) close(g_listen_guard);
      g_listen_guard = reload->guard;
      reload->guard = -1;
    }
    slot.replaced = true;
    slot.generation.fetch_add(1, std::memory_order_release);
    // The other loops may have looked before the count moved.
    wake_loop();
  }
  const uint64_t generation = slot.generation.load(std::memory_order_relaxed);
  if (e.reload_seen == generation) return;
  e.reload_seen = generation;
  // A reload the others gave up waiting for is gone from the slot: its
  // settings are still taken, its listeners were closed with it.
  const bool taking = reload != nullptr && slot.replaced;
  const std::size_t index = static_cast<std::size_t>(e.index);
  if (taking && index < reload->listeners.size() && !reload->listeners[index].empty()) {
    switch_listeners(*reload, now, index);
  }
  {
    std::shared_lock lock(config.mutex);
    take_settings(config);
  }
  if (taking && ++slot.loops_taken >= g_loops.load()) {
    slot.taken = true;
    slot.taken_signal.notify_all();
  }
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
  for (const std::vector<int>& loop : listeners) {
    for (const int fd : loop) close(fd);
  }
  if (guard >= 0) close(guard);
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
    std::vector<std::vector<Listener>> opened;
    if (!open_loop_listeners(reload.plan, g_loops.load(), opened, reload.guard, failure, &e.plan_in_force,
                             &e.fds_in_force)) {
      reason = "cannot listen on " + engine_listen_places(reload.plan) + ": " + failure;
      return -1;
    }
    for (const std::vector<Listener>& loop : opened) {
      reload.listeners.emplace_back();
      for (const Listener& listener : loop) reload.listeners.back().push_back(listener.fd);
    }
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
  slot.replaced = false;
  slot.loops_taken = 0;
  wake_loop();
  if (slot.taken_signal.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] { return slot.taken; })) {
    slot.pending = nullptr;
    return true;
  }
  // Not taken by every loop: the engine is stopping or a loop is stuck.
  // Once the first loop took the configuration in, the reload holds; a
  // loop that did not come keeps its listeners.
  slot.pending = nullptr;
  return slot.replaced;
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
  if (c->address_counted) release_address(c->counted_address);
  list_unlink(*c);
  if (list_linked(c->timer.link)) list_unlink(c->timer.link);
  delete c;
  --e.count;
  count_add(loop_counters().connections, -1);
  resume_accepting();
  trace("disconnect: end\n");
}

bool engine_await_password(Connection& c, Span password, Span secret, const unsigned char* key) {
  Engine& e = engine();
  if (!auth_submit(e.index, c.id, c.client_ip, password, secret, key)) return false;
  c.password.waiting = true;
  e.awaiting[c.id] = &c;
  // A head that waits for its verdict is not idle.
  set_deadline(c, engine_now() + get_ttl());
  return true;
}

namespace {

// The loops a run starts: workers of the configuration, where 0 ("auto")
// is one per core the process may run on.
int loops_wanted(uint32_t workers) {
  if (workers == 0) {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int count = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
    workers = static_cast<uint32_t>(count > 0 ? count : 1);
  }
  return static_cast<int>(std::min<uint32_t>(workers, kMaxLoops));
}

// Makes what a loop watches besides its connections once for the process:
// its readiness set, its password verdicts' eventfd, its wake-up eventfd.
// Returns false, with failure set, when it has no readiness set.
bool ready_loop(Engine& e, std::string& failure) {
  if (e.poller < 0) e.poller = epoll_create1(EPOLL_CLOEXEC);
  if (e.poller < 0) {
    failure = std::string("epoll_create1: ") + std::strerror(errno);
    return false;
  }
  if (e.auth_event < 0) {
    e.auth_event = auth_workers_start(e.index);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kAuthTag;
    if (e.auth_event >= 0 && epoll_ctl(e.poller, EPOLL_CTL_ADD, e.auth_event, &event) != 0) e.auth_event = -1;
  }
  if (e.wake < 0) {
    const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeTag;
    if (wake >= 0 && epoll_ctl(e.poller, EPOLL_CTL_ADD, wake, &event) == 0) {
      e.wake = wake;
      g_wake_fds[e.index].store(wake + 1);
    } else if (wake >= 0) {
      close(wake);  // a reload or stop is then seen within a second instead
    }
  }
  return true;
}

// One event loop's run, on its own thread (the first on the engine's): it
// serves its listeners and its connections until the stop flag is set or
// its drain is over.
void run_loop(Engine& e, const EngineSettings& start_settings) {
  t_engine = &e;
  engine_loop_index = e.index;
  SiteConfig& config = site_config();
  e.run.settings = start_settings;
  e.run.settings.auth_workers = e.auth_event >= 0;
  watch_listeners(true);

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
    // Looked at before it is taken, so that the loops do not write its
    // cache line at every pass.
    if (g_reopen_logs.load(std::memory_order_relaxed) && g_reopen_logs.exchange(false, std::memory_order_relaxed)) {
      std::shared_lock lock(config.mutex);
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
          (void)!::read(e.wake, &count, sizeof count);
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
    // One sweep for the process's one table, by the first loop. Under the
    // lock, like every check that counts into the table: the console may
    // replace the record's table (config_init) or change its settings
    // (config_load) while the engine runs. The sweep returns at once while
    // the table is empty or the second has not changed.
    if (e.index == 0) {
      std::shared_lock lock(config.mutex);
      if (config.dos_table) dos_sweep(*config.dos_table, now);
    }
    if (e.run.draining && drain_pass()) break;
  }
  // The lines of the connections the last pass closed.
  request_logs_flush();
  close_listener();
  t_engine = nullptr;
}

}  // namespace

int engine_main() {
  SiteConfig& config = site_config();
  set_engine_now(std::time(nullptr));

  ListenPlan plan;
  std::string plan_problem;
  bool planned;
  uint32_t workers;
  {
    std::lock_guard lock(config.mutex);
    config.verbose = 1;
    planned = listen_plan(listen_settings(config), plan, &plan_problem);
    workers = config.workers;
    reset_rule_hits(config);
  }
  const int loops = loops_wanted(workers);
  g_loops.store(loops);
  loop_counters_in_use.store(loops, std::memory_order_relaxed);
  for (int i = 0; i < loops; ++i) loop_engine(i).run = Run{};
  // Connections a run with more loops left open have no loop now: they
  // are closed rather than left unserved.
  for (int i = loops; i < kMaxLoops && g_engines[i]; ++i) {
    t_engine = g_engines[i].get();
    while (!list_empty(t_engine->connections)) disconnect(static_cast<Connection*>(t_engine->connections.next));
    t_engine = nullptr;
  }
  // take_settings fills the settings of the loop the thread runs: here the
  // first, whose copy every loop starts from.
  EngineSettings settings;
  {
    std::shared_lock lock(config.mutex);
    take_settings(config);
    settings = loop_engine(0).run.settings;
  }
  const int port = planned ? plan.sockets.front().port : 0;
  EngineRun& published = engine_run();
  published.start(static_cast<uint16_t>(port), settings.detect_only);
  if (!planned) {
    log_message(1, "Listen: %s", plan_problem.c_str());
    published.set_listen_error(plan_problem);
    published.listen_state.store(-1);
    return -1;
  }

  std::string failure;
  for (int i = 0; i < loops; ++i) {
    if (!ready_loop(loop_engine(i), failure)) {
      // Without a readiness set a loop could only spin: the run ends here.
      log_message(1, "%s; the engine cannot watch its sockets and stops", failure.c_str());
      published.set_listen_error(failure);
      published.listen_state.store(-1);
      return -1;
    }
  }

  // Without a usable certificate every handshake would fail: the run ends
  // before anything listens, and the program that started it says so.
  if (settings.ssl && !tls_setup()) {
    published.set_listen_error("TLS: the certificate or the key cannot be used");
    published.listen_state.store(-1);
    return -1;
  }

  // A backend by name is resolved here, before the loops run, and again
  // only at a reload: never while requests wait on a loop. The name is
  // looked up without the lock, which the console's thread may want
  // meanwhile.
  SiteConfig backend;
  {
    std::shared_lock lock(config.mutex);
    backend.site_host = config.site_host;
    backend.site_ip = config.site_ip;
  }
  std::vector<IpAddress> backend_addresses;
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
  std::vector<std::vector<Listener>> per_loop;
  const bool listening = open_loop_listeners(plan, loops, per_loop, g_listen_guard, failure);
  if (!listening) published.set_listen_error(failure);
  for (int i = 0; i < loops; ++i) {
    Engine& e = loop_engine(i);
    e.run.plan = plan;
    if (listening) e.run.listeners = std::move(per_loop[static_cast<std::size_t>(i)]);
    t_engine = &e;
    publish_listeners();
    t_engine = nullptr;
  }
  published.listen_state.store(listening ? 1 : -1);

  // For the whole process: TLS writes to the sockets with write(), which has
  // no MSG_NOSIGNAL, and a client that went away must not end the program.
  signal(SIGPIPE, SIG_IGN);
  profile_writer_start(config);

  // Only once clients can connect: a banner after a failed bind told the
  // administrator that a firewall ran which never would.
  if (listening) {
    std::printf("morvin version %s (%s) started on port %d\n", kBannerVersion, "with SSL", port);
    for (const Listener& listener : loop_engine(0).run.listeners) {
      const ListenSocket& socket = listener.socket;
      std::printf("Listening on %s%s\n", listen_place(plan, socket).c_str(),
                  socket.tls ? " (HTTPS)" : socket.redirect ? " (redirected to HTTPS)" : "");
    }
    if (loops > 1) std::printf("%d event loops\n", loops);
    if (settings.detect_only) {
      std::printf("Detection only: requests that break a rule are logged as attacks (DETECT:) and passed on\n");
    }
    std::fflush(stdout);
  }

  // The first loop runs on this thread, the others on threads of their own,
  // all until the stop flag or the drain ends them.
  std::vector<std::thread> threads;
  for (int i = 1; i < loops; ++i) {
    try {
      threads.emplace_back(run_loop, std::ref(loop_engine(i)), std::cref(settings));
    } catch (const std::system_error& error) {
      // Its listeners would take a share of the clients that nobody serves.
      log_message(1, "cannot start event loop %d: %s; running with %d", i, error.what(), i);
      for (int k = i; k < loops; ++k) {
        Run& idle = loop_engine(k).run;
        for (const Listener& listener : idle.listeners) close(listener.fd);
        idle.listeners.clear();
      }
      break;
    }
  }
  // A reload waits for the loops that run.
  g_loops.store(1 + static_cast<int>(threads.size()));
  run_loop(loop_engine(0), settings);
  for (std::thread& thread : threads) thread.join();
  // A drain is over once every loop has ended it.
  if (loop_engine(0).run.draining) g_drain_asked.store(0);
  if (g_listen_guard >= 0) close(g_listen_guard);
  g_listen_guard = -1;
  engine_run().listen_state.store(0);

  // What was learned since the last write is written before the run ends.
  profile_writer_stop();
  return 0;
}

void engine_release_connections() {
  for (std::unique_ptr<Engine>& loop : g_engines) {
    if (!loop) continue;
    t_engine = loop.get();
    while (!list_empty(loop->connections)) disconnect(static_cast<Connection*>(loop->connections.next));
  }
  t_engine = nullptr;
}

int engine_connection_count() {
  int count = 0;
  for (const std::unique_ptr<Engine>& loop : g_engines) count += loop ? loop->count : 0;
  return count;
}

}  // namespace bastivo
