/*
 * Runs an HTTP/1.x server for tests on one epoll thread, while test threads steer it and read its
 * records. Input flows from do_read through process_input to complete_request, which stores the
 * request, asks the handler for a reply and has queue_reply turn it into ordered output steps that
 * pump sends. Delays, slow reading and drain limits come back through on_timer. Connection state
 * belongs to the loop thread; records, counters and changeable options are shared under mutex_,
 * with changed_ signalling progress. Other threads change a flag or counter first and then write
 * to the eventfd, so the loop finds the change when it wakes.
 */
#include "tests/support/origin.h"

#include "tests/support/sha256.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <unordered_map>

namespace bastivo::test {

namespace {

using Clock = std::chrono::steady_clock;

// The values 0 and 1 are tags in the epoll data and in the timer map, so connection ids have to
// start above them.
constexpr uint64_t kListenerId = 0;
constexpr uint64_t kWakeId = 1;
// Serves three purposes: the size of the read buffer, the target size of one generated output
// piece, and the amount of consumed input that triggers compaction.
constexpr std::size_t kPiece = 256 * 1024;
// How much one connection may read per readiness event before the others
// get their turn.
constexpr std::size_t kReadBudget = 1 << 20;
// A head that has not ended after this many bytes is not HTTP.
constexpr std::size_t kMaxHead = 1 << 20;
// After its last response a closing connection reads until the peer closes,
// so that unread bytes do not turn the close into a reset; but not forever.
constexpr Millis kDrainTime{5000};

// One step of a connection's output, in order.
struct OutItem {
  // A wait step is popped when its time has passed, while a hold stays at the front and blocks
  // whatever is queued behind it. Close half-closes and drains; reset drops the connection at
  // once.
  enum class Kind : uint8_t { bytes, generated, wait, hold, close, reset };
  Kind kind = Kind::bytes;
  std::string data;         // bytes
  uint64_t seed = 0;        // generated
  uint64_t offset = 0;      // generated: next stream offset
  uint64_t remaining = 0;   // generated: bytes still to produce
  bool chunked = false;     // generated: wrap in chunked framing
  std::size_t chunk_size = 0;
  Millis delay{0};          // wait
  bool started = false;     // wait: the timer runs
  Clock::time_point until;  // wait
};

// Builds the number from its lowest digit upwards, without leading zeros, as chunk size lines want
// it: 4096 yields 0, 0, 0, 1 and so "1000". The do-while makes 0 come out as "0" and not as an
// empty string.
std::string hex(uint64_t v) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[v & 15]);
    v >>= 4;
  } while (v != 0);
  return out;
}

// A "close" token wins over the version. Without it HTTP/1.1 stays open, and any other version,
// including the empty one of a two-token request line, closes unless "keep-alive" is given.
bool wants_close(const OriginRequest& request) {
  const std::string* connection = find_header(request.headers, "Connection");
  if (connection != nullptr && has_token(*connection, "close")) {
    return true;
  }
  if (request.version == "HTTP/1.1") {
    return false;
  }
  return connection == nullptr || !has_token(*connection, "keep-alive");
}

// HTTP gives 1xx, 204 and 304 responses no body, so queue_reply leaves out both the body and the
// Content-Length line for them.
bool no_body_status(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

}  // namespace

std::string OriginRequest::header(std::string_view name) const {
  const std::string* value = find_header(headers, name);
  return value != nullptr ? *value : std::string();
}

std::size_t OriginRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); }));
}

// Leaves close_after alone, so the value complete_request has preset from the request still
// decides whether the connection closes.
void default_reply(const OriginRequest& request, OriginReply& reply) {
  reply.status = 200;
  reply.reason = "OK";
  reply.headers.emplace_back("Content-Type", "text/plain");
  reply.body = "origin: " + request.method + " " + request.target + "\n";
}

// Relies on complete_request having stored the digest before it calls the handler. Status, reason
// and framing stay at the reply's defaults.
OriginHandler echo_sha256_handler() {
  return [](const OriginRequest& request, OriginReply& reply) {
    reply.headers.emplace_back("Content-Type", "text/plain");
    reply.body = request.body_sha256;
  };
}

// State of one accepted socket, touched by the loop thread alone and therefore unlocked. What
// tests may see is kept apart in records_, reached through index.
struct Origin::Conn {
  uint64_t id = 0;
  int fd = -1;
  std::size_t index = 0;
  bool silent = false;
  // Set once the descriptor is closed. The object itself lives until the end of the loop pass,
  // because callers further up the stack may still hold a reference to it.
  bool dead = false;

  // Input and the request being parsed.
  enum class Phase : uint8_t { head, length, chunked };
  std::string in;
  // Bytes of in before this position are consumed. Moving a position is cheaper than erasing from
  // the front for each small request.
  std::size_t in_pos = 0;
  Phase phase = Phase::head;
  OriginRequest request;
  uint64_t body_remaining = 0;
  ChunkedDecoder decoder;
  Sha256 sha;
  std::size_t next_request = 0;
  bool stop_parsing = false;  // a closing reply is queued: later bytes are not requests
  bool read_eof = false;
  bool draining = false;      // half-closed after the last reply; reading until the peer closes
  Clock::time_point drain_deadline;

  // Slow reading.
  std::size_t slow_bytes = 0;
  Millis slow_interval{0};
  Clock::time_point next_read;

  // Output.
  std::deque<OutItem> out;
  // Bytes now being sent, from outpos on. The next step in out is looked at only when these have
  // all been handed to the kernel, which keeps replies in request order.
  std::string outbuf;
  std::size_t outpos = 0;
  bool want_write = false;
  // The mask last given to epoll, which lets set_events skip the system call when nothing has
  // changed.
  uint32_t events = 0;
};

struct Origin::Loop {
  Origin* origin = nullptr;
  int listen_fd = -1;
  int epoll_fd = -1;
  int wake_fd = -1;
  std::unordered_map<uint64_t, std::unique_ptr<Conn>> conns;
  // Ids of connections closed during the current pass; run erases them from conns after events and
  // timers have been handled.
  std::vector<uint64_t> dead;
  // Timers are not cancelled. An entry may outlive its purpose or its connection, so on_timer
  // checks the present state before it acts.
  std::multimap<Clock::time_point, uint64_t> timers;
  // Ids are counted up and not reused, unlike descriptors. A late event or timer for a closed
  // connection therefore cannot hit a newer one that got the same descriptor number.
  uint64_t next_id = 2;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> close_all_requests{0};
  uint64_t close_all_seen = 0;
  bool fd_limit_reported = false;
  // One buffer serves all connections, since the single loop thread finishes with its contents
  // before the next read.
  std::vector<char> readbuf = std::vector<char>(kPiece);

  void wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
  }

  void schedule(uint64_t id, Clock::time_point when) { timers.emplace(when, id); }

  // The caller must hold mutex_, as test threads read records_ at the same time.
  OriginConnection& record(const Conn& c) { return origin->records_[c.index]; }

  void set_events(Conn& c) {
    if (c.dead) {
      return;
    }
    uint32_t wanted = 0;
    // After end of file the socket would stay readable and make the loop spin, so input is no
    // longer watched. Slow readers are read from on_timer instead.
    if (!c.read_eof && c.slow_bytes == 0) {
      wanted |= EPOLLIN;
    }
    if (c.want_write) {
      wanted |= EPOLLOUT;
    }
    if (wanted != c.events) {
      epoll_event ev{};
      ev.events = wanted;
      ev.data.u64 = c.id;
      ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, c.fd, &ev);
      c.events = wanted;
    }
  }

  // Can be called repeatedly; only the first call acts. It locks mutex_ itself, which is not
  // recursive, so the caller must not hold it.
  void close_conn(Conn& c, bool reset = false, bool peer_failed = false) {
    if (c.dead) {
      return;
    }
    if (reset) {
      // Linger switched on with a time of zero makes close() send a reset and discard unsent data.
      const linger l{1, 0};
      ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    c.fd = -1;
    c.dead = true;
    // Erasing the connection here would destroy the object that callers such as do_read and pump
    // still refer to.
    dead.push_back(c.id);
    {
      std::lock_guard lock(origin->mutex_);
      OriginConnection& r = record(c);
      r.closed = true;
      r.peer_reset = r.peer_reset || peer_failed;
      ++origin->closed_count_;
    }
    origin->changed_.notify_all();
  }

  void accept_all() {
    for (;;) {
      sockaddr_storage addr{};
      socklen_t len = sizeof addr;
      const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        // ECONNABORTED concerns one client that left before it was accepted; others may still be
        // queued, so the loop goes on.
        if (errno == EINTR || errno == ECONNABORTED) {
          continue;
        }
        if (errno == EMFILE || errno == ENFILE) {
          // Out of descriptors: pause accepting for a moment instead of
          // spinning on a listener that stays readable.
          if (!fd_limit_reported) {
            fd_limit_reported = true;
            ADD_FAILURE() << "Origin: accept: " << std::strerror(errno) << " (raise the descriptor limit)";
          }
          // The empty event mask silences the listener without removing it. The timer set below
          // has on_timer restore EPOLLIN after 50 ms.
          epoll_event ev{};
          ev.data.u64 = kListenerId;
          ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, listen_fd, &ev);
          schedule(kListenerId, Clock::now() + Millis(50));
        }
        return;
      }
      auto c = std::make_unique<Conn>();
      AcceptMode mode;
      {
        std::lock_guard lock(origin->mutex_);
        mode = origin->options_.mode;
        c->slow_bytes = origin->options_.slow_read_bytes;
        c->slow_interval = origin->options_.slow_read_interval;
        // Taken before the push, so the index equals the position the new record gets: the first
        // connection is 0.
        c->index = origin->records_.size();
        OriginConnection r;
        r.index = c->index;
        // sin_port and sin6_port lie at the same place.
        r.peer_port = ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
        origin->records_.push_back(std::move(r));
      }
      origin->changed_.notify_all();
      c->id = next_id++;
      c->fd = fd;
      c->silent = mode == AcceptMode::silent;
      // The map takes over the pointer, not the object, so this reference stays valid after the
      // move and when the map grows.
      Conn& conn = *c;
      conns.emplace(c->id, std::move(c));
      // The connection is recorded first, so even one that is reset at once counts as accepted and
      // as closed.
      if (mode == AcceptMode::reset) {
        close_conn(conn, true);
        continue;
      }
      epoll_event ev{};
      ev.events = conn.slow_bytes == 0 ? static_cast<uint32_t>(EPOLLIN) : 0u;
      ev.data.u64 = conn.id;
      ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev);
      conn.events = ev.events;
      // With no input events to start it, a slow reader needs this first timer; on_timer then sets
      // each following one.
      if (conn.slow_bytes > 0) {
        conn.next_read = Clock::now() + conn.slow_interval;
        schedule(conn.id, conn.next_read);
      }
    }
  }

  void take_body(Conn& c, const char* data, std::size_t n) {
    // Hash and size take in the whole piece before the limit is applied to the stored copy, so
    // they cover bytes that are not kept.
    c.sha.update(data, n);
    c.request.body_size += n;
    if (c.request.body.size() < origin->options_.body_keep_limit) {
      c.request.body.append(data, std::min(n, origin->options_.body_keep_limit - c.request.body.size()));
    } else if (n > 0) {
      c.request.body_truncated = true;
    }
  }

  void parse_error(Conn& c) {
    {
      std::lock_guard lock(origin->mutex_);
      record(c).parse_error = true;
    }
    // Once framing is lost, the start of the next request cannot be found, so the remaining input
    // is not parsed.
    c.stop_parsing = true;
    if (!c.silent) {
      OutItem item;
      item.data = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      c.out.push_back(std::move(item));
    }
    // Queued behind replies to earlier pipelined requests, which still go out first. A silent
    // connection gets no 400 but is closed all the same.
    OutItem close;
    close.kind = OutItem::Kind::close;
    c.out.push_back(std::move(close));
  }

  void process_input(Conn& c) {
    // Each turn handles one head or the available part of one body, so several pipelined requests
    // can complete from a single read. A step that lacks bytes breaks out and resumes in the same
    // phase after the next read.
    while (!c.stop_parsing) {
      std::string_view avail(c.in.data() + c.in_pos, c.in.size() - c.in_pos);
      if (c.phase == Conn::Phase::head) {
        // Empty lines between requests are tolerated, as servers do.
        std::size_t skip = 0;
        while (skip < avail.size() && (avail[skip] == '\r' || avail[skip] == '\n')) {
          ++skip;
        }
        // Line ends are dropped only once another byte follows them.
        if (skip > 0 && skip < avail.size()) {
          c.in_pos += skip;
          continue;
        }
        const std::size_t end = find_head_end(avail);
        if (end == std::string_view::npos) {
          if (avail.size() > kMaxHead) {
            parse_error(c);
          }
          // An unfinished head stays in the buffer, and the search starts again from its beginning
          // when more bytes arrive.
          break;
        }
        OriginRequest request;
        request.connection = c.index;
        request.index = c.next_request;
        request.raw_head = std::string(avail.substr(0, end));
        std::string first_line;
        if (!split_head(request.raw_head, first_line, request.headers)) {
          parse_error(c);
          break;
        }
        auto tokens = split_tokens(first_line, 3);
        if (tokens.size() < 2) {
          parse_error(c);
          break;
        }
        request.method = tokens[0];
        request.target = tokens[1];
        request.version = tokens.size() > 2 ? tokens[2] : std::string();
        c.in_pos += end;
        c.request = std::move(request);
        // Each request needs a fresh hash; otherwise its digest would include the bodies of
        // earlier requests on the connection.
        c.sha = Sha256();
        // Looked up after the move, so the pointers refer to the headers in c.request, which stay
        // in place while they are used.
        const std::string* te = find_header(c.request.headers, "Transfer-Encoding");
        const std::string* cl = find_header(c.request.headers, "Content-Length");
        bool has_body = false;
        // Chunked framing takes precedence; a Content-Length beside it is neither used nor
        // checked.
        if (te != nullptr && has_token(*te, "chunked")) {
          c.request.chunked = true;
          c.decoder = ChunkedDecoder();
          c.phase = Conn::Phase::chunked;
          has_body = true;
        } else if (cl != nullptr) {
          uint64_t length = 0;
          if (!parse_content_length(*cl, length)) {
            parse_error(c);
            break;
          }
          c.body_remaining = length;
          // A length of 0 counts as no body: the phase stays at head and the request completes
          // below without waiting for further input.
          has_body = length > 0;
          c.phase = has_body ? Conn::Phase::length : Conn::Phase::head;
        }
        const std::string* expect = find_header(c.request.headers, "Expect");
        // The interim answer is queued like any other output, so it follows earlier replies and
        // precedes the final reply to this request.
        if (has_body && expect != nullptr && iequals(*expect, "100-continue") && !c.silent &&
            origin->options_.send_100_continue) {
          OutItem item;
          item.data = "HTTP/1.1 100 Continue\r\n\r\n";
          c.out.push_back(std::move(item));
        }
        if (!has_body) {
          complete_request(c);
        }
        continue;
      }
      if (c.phase == Conn::Phase::length) {
        // The smaller of what is missing and what is there. With 10 bytes missing and 4 available,
        // 4 are taken and 6 remain for later reads; with 3 missing and 50 available, the other 47
        // belong to the next request.
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(c.body_remaining, avail.size()));
        take_body(c, avail.data(), n);
        c.in_pos += n;
        c.body_remaining -= n;
        if (c.body_remaining > 0) {
          break;
        }
        complete_request(c);
        continue;
      }
      const std::size_t used =
          c.decoder.feed(avail.data(), avail.size(), [&](const char* d, std::size_t n) { take_body(c, d, n); });
      // Only what the decoder consumed is skipped; bytes after the end of the body stay for the
      // next request.
      c.in_pos += used;
      if (c.decoder.failed()) {
        parse_error(c);
        break;
      }
      if (!c.decoder.done()) {
        break;
      }
      complete_request(c);
    }
    if (c.in_pos >= c.in.size()) {
      c.in.clear();
      c.in_pos = 0;
    } else if (c.in_pos > kPiece) {
      // Erasing moves the unread rest to the front, so it waits until more than kPiece bytes are
      // consumed and is not repeated for every small request.
      c.in.erase(0, c.in_pos);
      c.in_pos = 0;
    }
  }

  void complete_request(Conn& c) {
    c.phase = Conn::Phase::head;
    c.request.body_sha256 = c.sha.hex();
    ++c.next_request;
    OriginHandler handler;
    {
      std::lock_guard lock(origin->mutex_);
      // Stores a copy, because the handler and queue_reply still need c.request. As it happens
      // before the reply is built, wait_for_requests can return before the client has its answer.
      origin->requests_.push_back(c.request);
      ++record(c).requests;
      // The handler is copied under the lock and called without it, so it may use the origin's
      // locking accessors, and set_handler can replace it while it runs.
      handler = origin->options_.handler;
    }
    origin->changed_.notify_all();
    if (c.silent) {
      return;
    }
    OriginReply reply;
    // Preset before the handler runs, which may therefore override it.
    reply.close_after = wants_close(c.request);
    if (handler) {
      try {
        handler(c.request, reply);
      } catch (...) {
        // An exception leaving the thread would terminate the whole test program. It becomes a
        // test failure, and the half-filled reply is replaced by a 500.
        ADD_FAILURE() << "Origin: the handler threw for " << c.request.method << " " << c.request.target;
        reply = OriginReply();
        reply.status = 500;
        reply.reason = "Internal Server Error";
      }
    } else {
      default_reply(c.request, reply);
    }
    queue_reply(c, reply);
  }

  void queue_reply(Conn& c, OriginReply& reply) {
    // Queued ahead of everything else, so the delay also applies to a reset or a withheld answer.
    if (reply.delay > Millis(0)) {
      OutItem wait;
      wait.kind = OutItem::Kind::wait;
      wait.delay = reply.delay;
      c.out.push_back(std::move(wait));
    }
    if (reply.reset) {
      OutItem reset;
      reset.kind = OutItem::Kind::reset;
      c.out.push_back(std::move(reset));
      c.stop_parsing = true;
      return;
    }
    if (reply.no_response) {
      OutItem hold;
      hold.kind = OutItem::Kind::hold;
      // Parsing goes on, so later requests are still recorded and handled, but their replies stay
      // stuck behind the hold.
      c.out.push_back(std::move(hold));
      return;
    }
    const bool close = reply.close_after || reply.omit_length;
    OutItem item;
    if (!reply.raw.empty()) {
      item.data = std::move(reply.raw);
      c.out.push_back(std::move(item));
    } else {
      const bool head_only = c.request.method == "HEAD" || no_body_status(reply.status);
      const bool generated = reply.generated_size > 0;
      // For HEAD the size is still announced in Content-Length although no body follows.
      const uint64_t size = generated ? reply.generated_size : reply.body.size();
      std::string& head = item.data;
      head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
      for (const auto& [name, value] : reply.headers) {
        head += name + ": " + value + "\r\n";
      }
      if (reply.chunked && !head_only) {
        head += "Transfer-Encoding: chunked\r\n";
      } else if (!reply.omit_length && !no_body_status(reply.status)) {
        head += "Content-Length: " + std::to_string(size) + "\r\n";
      }
      if (close && find_header(reply.headers, "Connection") == nullptr) {
        head += "Connection: close\r\n";
      }
      head += "\r\n";
      if (!head_only && !generated) {
        head += reply.chunked ? chunked_encode(reply.body, reply.chunk_size) : reply.body;
      }
      c.out.push_back(std::move(item));
      if (!head_only && generated) {
        OutItem body;
        body.kind = OutItem::Kind::generated;
        body.seed = reply.generated_seed;
        body.remaining = size;
        body.chunked = reply.chunked;
        // A chunk size of 0 would keep produce from making progress, as each turn would take 0
        // bytes.
        body.chunk_size = std::max<std::size_t>(reply.chunk_size, 1);
        c.out.push_back(std::move(body));
      }
    }
    if (close) {
      OutItem end;
      end.kind = OutItem::Kind::close;
      c.out.push_back(std::move(end));
      c.stop_parsing = true;
    }
  }

  // Produces the next piece of a generated body into out. Returns true when
  // the body (with its final chunk, if chunked) is complete.
  static bool produce(OutItem& item, std::string& out) {
    if (!item.chunked) {
      // A 600 KiB body leaves in pieces of 256, 256 and 88 KiB; the third call returns true. The
      // offset carries the position in the stream from one call to the next.
      const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(item.remaining, kPiece));
      out.resize(n);
      generate_bytes(item.seed, item.offset, out.data(), n);
      item.offset += n;
      item.remaining -= n;
      return item.remaining == 0;
    }
    out.clear();
    while (item.remaining > 0 && out.size() < kPiece) {
      const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(item.remaining, item.chunk_size));
      out += hex(n);
      out += "\r\n";
      const std::size_t at = out.size();
      out.resize(at + n);
      generate_bytes(item.seed, item.offset, out.data() + at, n);
      out += "\r\n";
      item.offset += n;
      item.remaining -= n;
    }
    if (item.remaining == 0) {
      out += "0\r\n\r\n";
      return true;
    }
    return false;
  }

  void pump(Conn& c) {
    // Alternates between sending outbuf and refilling it from the front step, until the socket is
    // full, a step has to wait, or nothing is left.
    while (!c.dead) {
      if (c.outpos < c.outbuf.size()) {
        // MSG_NOSIGNAL turns writing to a closed peer into an error return; the default SIGPIPE
        // would kill the process.
        const ssize_t n = ::send(c.fd, c.outbuf.data() + c.outpos, c.outbuf.size() - c.outpos, MSG_NOSIGNAL);
        if (n > 0) {
          c.outpos += static_cast<std::size_t>(n);
          continue;
        }
        if (n < 0 && errno == EINTR) {
          continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          c.want_write = true;
          set_events(c);
          return;
        }
        close_conn(c, false, true);
        return;
      }
      c.outbuf.clear();
      c.outpos = 0;
      if (c.out.empty()) {
        // An idle socket is nearly always writable, so leaving EPOLLOUT on would wake the loop
        // without end.
        c.want_write = false;
        set_events(c);
        // A peer that only shut its sending side still gets its outstanding replies; the close
        // comes after the last of them.
        if (c.read_eof) {
          close_conn(c);
        }
        return;
      }
      OutItem& item = c.out.front();
      switch (item.kind) {
        case OutItem::Kind::bytes:
          c.outbuf.swap(item.data);
          c.out.pop_front();
          break;
        case OutItem::Kind::generated:
          // The step stays at the front until its last piece, so about one piece is in memory at a
          // time, however large the body.
          if (produce(item, c.outbuf)) {
            c.out.pop_front();
          }
          break;
        case OutItem::Kind::wait: {
          const auto now = Clock::now();
          // The clock starts when the step reaches the front, not when it was queued. Two
          // pipelined replies with 50 ms each therefore leave after about 50 and 100 ms.
          if (!item.started) {
            item.started = true;
            item.until = now + item.delay;
            schedule(c.id, item.until);
          }
          if (now < item.until) {
            c.want_write = false;
            set_events(c);
            return;
          }
          c.out.pop_front();
          break;
        }
        case OutItem::Kind::hold:
          c.want_write = false;
          set_events(c);
          if (c.read_eof) {
            close_conn(c);
          }
          return;
        // Both places that queue this step also stop parsing, so no later reply is lost by
        // clearing the queue. The deadline bounds the wait for a peer that does not close.
        case OutItem::Kind::close:
          ::shutdown(c.fd, SHUT_WR);
          c.out.clear();
          c.draining = true;
          c.drain_deadline = Clock::now() + kDrainTime;
          schedule(c.id, c.drain_deadline);
          c.want_write = false;
          set_events(c);
          if (c.read_eof) {
            close_conn(c);
          }
          return;
        case OutItem::Kind::reset:
          close_conn(c, true);
          return;
      }
    }
  }

  void do_read(Conn& c, std::size_t budget) {
    // Stops when the budget is used up. Epoll is level-triggered here, so bytes left in the socket
    // are reported again on the next pass.
    while (budget > 0 && !c.read_eof) {
      const ssize_t n = ::recv(c.fd, readbuf.data(), std::min(budget, readbuf.size()), 0);
      if (n > 0) {
        budget -= static_cast<std::size_t>(n);
        {
          std::lock_guard lock(origin->mutex_);
          OriginConnection& r = record(c);
          r.received += static_cast<uint64_t>(n);
          if (r.raw.size() < origin->options_.record_limit) {
            r.raw.append(readbuf.data(),
                         std::min(static_cast<std::size_t>(n), origin->options_.record_limit - r.raw.size()));
          }
        }
        // Later bytes are still counted and recorded above, but they are not buffered, since
        // nothing would consume them.
        if (!c.draining && !c.stop_parsing) {
          c.in.append(readbuf.data(), static_cast<std::size_t>(n));
        }
        continue;
      }
      if (n == 0) {
        c.read_eof = true;
        {
          std::lock_guard lock(origin->mutex_);
          record(c).peer_closed = true;
        }
        break;
      }
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break;
      }
      close_conn(c, false, true);
      return;
    }
    // Also runs after end of file, because the last bytes before it may complete a request.
    if (!c.draining) {
      process_input(c);
    }
    if (c.read_eof && c.draining) {
      close_conn(c);
      return;
    }
    set_events(c);
    pump(c);
  }

  void on_timer(uint64_t id, Clock::time_point now) {
    if (id == kListenerId) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = kListenerId;
      ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, listen_fd, &ev);
      return;
    }
    // The connection may be long gone, or closed earlier in this pass and not yet erased.
    auto it = conns.find(id);
    if (it == conns.end() || it->second->dead) {
      return;
    }
    Conn& c = *it->second;
    if (c.draining && now >= c.drain_deadline) {
      close_conn(c);
      return;
    }
    if (c.slow_bytes > 0 && !c.read_eof && now >= c.next_read) {
      // Counted from now and not from the missed time, so a late loop does not catch up with a
      // burst of reads.
      c.next_read = now + c.slow_interval;
      schedule(c.id, c.next_read);
      do_read(c, c.slow_bytes);
      if (c.dead) {
        return;
      }
    }
    // Leftover bytes in outbuf mean that earlier output is still going out; EPOLLOUT calls pump
    // for those, and the wait has not begun.
    if (!c.out.empty() && c.out.front().kind == OutItem::Kind::wait && c.outpos >= c.outbuf.size()) {
      pump(c);
    }
  }

  void close_everything() {
    for (auto& [id, c] : conns) {
      close_conn(*c);
    }
  }

  void run() {
    epoll_event events[256];
    while (!stop.load()) {
      int timeout = 1000;
      if (!timers.empty()) {
        const auto left = timers.begin()->first - Clock::now();
        // Rounding up avoids spinning with a timeout of 0 just before a timer is due: 0.3 ms left
        // becomes 1 ms. Overdue timers give 0, and longer waits are cut to one second.
        timeout = static_cast<int>(std::clamp<long long>(
            std::chrono::ceil<std::chrono::milliseconds>(left).count(), 0, 1000));
      }
      const int n = ::epoll_wait(epoll_fd, events, 256, timeout);
      for (int i = 0; i < n; ++i) {
        const uint64_t id = events[i].data.u64;
        const uint32_t ev = events[i].events;
        if (id == kListenerId) {
          accept_all();
          continue;
        }
        if (id == kWakeId) {
          uint64_t value;
          [[maybe_unused]] ssize_t r = ::read(wake_fd, &value, sizeof value);
          // One pass can satisfy several callers: if tickets 4 and 5 are both pending, 5 is stored
          // as done and both waits end.
          const uint64_t wanted = close_all_requests.load();
          if (wanted != close_all_seen) {
            close_all_seen = wanted;
            close_everything();
            {
              std::lock_guard lock(origin->mutex_);
              origin->close_all_done_ = wanted;
            }
            origin->changed_.notify_all();
          }
          continue;
        }
        auto it = conns.find(id);
        // An earlier event of the same batch, such as a close_all wake-up, may already have closed
        // the connection.
        if (it == conns.end() || it->second->dead) {
          continue;
        }
        Conn& c = *it->second;
        if (ev & (EPOLLIN | EPOLLERR | EPOLLHUP)) {
          // A slow reader is not watched for input, but errors and hang-ups
          // are reported all the same and are taken at once.
          do_read(c, c.slow_bytes > 0 ? c.slow_bytes : kReadBudget);
        }
        if (!c.dead && (ev & EPOLLHUP)) {
          // Both directions are shut: nothing more can be sent or received.
          close_conn(c);
        }
        if (!c.dead && (ev & EPOLLOUT)) {
          pump(c);
        }
      }
      const auto now = Clock::now();
      while (!timers.empty() && timers.begin()->first <= now) {
        const uint64_t id = timers.begin()->second;
        timers.erase(timers.begin());
        on_timer(id, now);
      }
      // Events and timers are finished here, so no reference to a closed connection is left in
      // use.
      for (uint64_t id : dead) {
        conns.erase(id);
      }
      dead.clear();
    }
    // Runs on the loop thread as it ends, so these connections are also counted as closed and
    // waiting tests are notified.
    close_everything();
    conns.clear();
  }
};

Origin::Origin(OriginOptions options) : loop_(std::make_unique<Loop>()), options_(std::move(options)) {
  loop_->origin = this;
  Loop& loop = *loop_;
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  if (::inet_pton(AF_INET6, options_.address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(options_.port);
  } else if (::inet_pton(AF_INET, options_.address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(options_.port);
  } else {
    ADD_FAILURE() << "Origin: " << options_.address << " is no address";
    // Returning early here or below leaves port_ at 0 and no thread running; stop() then only
    // closes the descriptors that were opened.
    return;
  }
  loop.listen_fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  loop.epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  loop.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (loop.listen_fd < 0 || loop.epoll_fd < 0 || loop.wake_fd < 0) {
    ADD_FAILURE() << "Origin: cannot create sockets: " << std::strerror(errno);
    return;
  }
  // SO_REUSEADDR lets a fixed port be bound again while old connections to it are still in
  // TIME_WAIT.
  const int one = 1;
  ::setsockopt(loop.listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Buffer sizes set on the listener are inherited by accepted sockets and
  // take part in the window negotiation of the handshake.
  if (options_.receive_buffer > 0) {
    ::setsockopt(loop.listen_fd, SOL_SOCKET, SO_RCVBUF, &options_.receive_buffer, sizeof options_.receive_buffer);
  }
  if (options_.send_buffer > 0) {
    ::setsockopt(loop.listen_fd, SOL_SOCKET, SO_SNDBUF, &options_.send_buffer, sizeof options_.send_buffer);
  }
  const socklen_t given = addr.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  // With port 0 the system picks the port during bind, so getsockname has to read the real one
  // back into addr.
  if (::bind(loop.listen_fd, reinterpret_cast<sockaddr*>(&addr), given) != 0 || ::listen(loop.listen_fd, 65535) != 0 ||
      ::getsockname(loop.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "Origin: cannot listen on " << options_.address << " port " << options_.port << ": "
                  << std::strerror(errno);
    return;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kListenerId;
  ::epoll_ctl(loop.epoll_fd, EPOLL_CTL_ADD, loop.listen_fd, &ev);
  ev.data.u64 = kWakeId;
  ::epoll_ctl(loop.epoll_fd, EPOLL_CTL_ADD, loop.wake_fd, &ev);
  port_ = ntohs(addr.ss_family == AF_INET6 ? v6->sin6_port : v4->sin_port);
  // Started last, so that the loop sees finished descriptors and registrations, and port_ no
  // longer changes.
  thread_ = std::thread([this] { loop_->run(); });
}

Origin::~Origin() { stop(); }

void Origin::stop() {
  // The check makes a second call harmless, as when the destructor follows an explicit stop().
  // Must not be called from a handler, because a thread cannot join itself.
  if (thread_.joinable()) {
    // The flag is set before the wake-up; the other way round, the loop could use up the wake-up,
    // see no stop and sleep again.
    loop_->stop = true;
    loop_->wake();
    thread_.join();
  }
  // The descriptors are closed only after the join, since the loop uses them until it ends.
  for (int* fd : {&loop_->listen_fd, &loop_->epoll_fd, &loop_->wake_fd}) {
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
  }
}

void Origin::close_all() {
  if (!thread_.joinable()) {
    return;
  }
  // Incremented before the wake-up, so the loop finds the new ticket. Calling it from a handler
  // would block the loop it waits for until the 10 seconds are over.
  const uint64_t ticket = ++loop_->close_all_requests;
  loop_->wake();
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(10), [&] { return close_all_done_ >= ticket; });
}

void Origin::set_handler(OriginHandler handler) {
  std::lock_guard lock(mutex_);
  options_.handler = std::move(handler);
}

void Origin::set_mode(AcceptMode mode) {
  std::lock_guard lock(mutex_);
  options_.mode = mode;
}

void Origin::set_slow_read(std::size_t bytes, Millis interval) {
  // Both values change under one lock, so accept_all copies a matching pair. Connections already
  // accepted keep their own copies.
  std::lock_guard lock(mutex_);
  options_.slow_read_bytes = bytes;
  options_.slow_read_interval = interval;
}

std::size_t Origin::connections_accepted() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

std::size_t Origin::connections_closed() const {
  std::lock_guard lock(mutex_);
  return closed_count_;
}

std::size_t Origin::requests_served() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool Origin::wait_until(const std::function<bool()>& done, Millis timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate runs with mutex_ held. It must read the fields directly, as the waits below do;
  // calling a locking accessor such as requests_served() would lock the mutex twice.
  return changed_.wait_for(lock, timeout, done);
}

bool Origin::wait_for_connections(std::size_t n, Millis timeout) const {
  return wait_until([&] { return records_.size() >= n; }, timeout);
}

bool Origin::wait_for_closed(std::size_t n, Millis timeout) const {
  return wait_until([&] { return closed_count_ >= n; }, timeout);
}

bool Origin::wait_for_requests(std::size_t n, Millis timeout) const {
  return wait_until([&] { return requests_.size() >= n; }, timeout);
}

std::vector<OriginRequest> Origin::requests() const {
  // Returns a copy made under the lock, because the loop may append and reallocate the vector at
  // any moment.
  std::lock_guard lock(mutex_);
  return requests_;
}

OriginRequest Origin::request(std::size_t i) const {
  std::lock_guard lock(mutex_);
  if (i >= requests_.size()) {
    // ADD_FAILURE marks the test as failed without ending it, so an empty record is still returned
    // to the caller.
    ADD_FAILURE() << "Origin: no request " << i << "; " << requests_.size() << " received";
    return {};
  }
  return requests_[i];
}

std::vector<OriginConnection> Origin::connections() const {
  std::lock_guard lock(mutex_);
  return records_;
}

OriginConnection Origin::connection(std::size_t i) const {
  std::lock_guard lock(mutex_);
  if (i >= records_.size()) {
    ADD_FAILURE() << "Origin: no connection " << i << "; " << records_.size() << " accepted";
    return {};
  }
  return records_[i];
}

std::string Origin::raw(std::size_t i) const {
  std::lock_guard lock(mutex_);
  return i < records_.size() ? records_[i].raw : std::string();
}

}  // namespace bastivo::test
