/*
 * Collects the engine's counts into a snapshot, writes a snapshot as Prometheus text, reads such
 * text back, and fetches it over HTTP from a metrics endpoint. metrics_text and metrics_parse
 * share one format: a metric or label renamed in the writer has to be renamed in the parser too,
 * which passes over names it doesn't know without an error. metrics_scrape hands the body it
 * received to that same parser. Only engine_metrics reads live state, taking the configuration's
 * lock for the rule lists; the other functions work on what they are handed.
 */
#include "base/ipv4.h"
#include "control/metrics.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "config/site_config.h"
#include "control/engine_control.h"
#include "rules/rule_entry.h"

namespace bastivo {

namespace {

// Pairs a label with a pointer to member, so that one loop in engine_metrics can walk each list of
// the SiteConfig it has locked.
struct RuleList {
  const char* name;
  ListLink SiteConfig::*list;
};
// The names go out as the "list" label and come back through metrics_parse. refusals_by_group
// compares them with "basic", so renaming that entry alone would lose the basic groups there.
constexpr RuleList kRuleLists[] = {
    {"method", &SiteConfig::method_rules},
    {"buffer", &SiteConfig::buffer_rules},
    {"file", &SiteConfig::file_rules},
    {"basic", &SiteConfig::basic_rules},
};

// A label value as the text format wants it: backslash, double quote and
// line feed escaped.
void put_label(std::string& out, std::string_view value) {
  for (const char ch : value) {
    // The backslash needs its own escape: a value ending in one would otherwise escape the closing
    // quote of the label.
    if (ch == '\\') {
      out += "\\\\";
    } else if (ch == '"') {
      out += "\\\"";
    } else if (ch == '\n') {
      out += "\\n";
    } else {
      out += ch;
    }
  }
}

void put_number(std::string& out, uint64_t value) {
  // The largest uint64_t has 20 digits, so 24 bytes hold it with its terminator.
  char text[24];
  std::snprintf(text, sizeof text, "%" PRIu64, value);
  out += text;
}

void put_help(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  // The help goes out as it is, so a caller must not pass one with a line feed, which would start
  // a new line in the middle of the text.
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

void put_sample(std::string& out, const char* name, uint64_t value) {
  out += name;
  out += ' ';
  put_number(out, value);
  out += '\n';
}

// For a metric with a single sample and no labels. Metrics with labels call put_help once and then
// write their samples themselves.
void put_metric(std::string& out, const char* name, const char* type, const char* help, uint64_t value) {
  put_help(out, name, type, help);
  put_sample(out, name, value);
}

// Seconds as the text format writes a bucket bound: "0.001", "2.5", "10".
std::string seconds_text(uint64_t us) {
  char text[32];
  // %g drops trailing zeros: 1000 us gives "0.001", 2500000 gives "2.5". It keeps six significant
  // digits, so a bound that needs more would be rounded.
  std::snprintf(text, sizeof text, "%g", static_cast<double>(us) / 1e6);
  return text;
}

// One sample line read back: the name, its labels and the value.
struct Sample {
  // A view into the parsed line, valid only as long as that text is. The labels are copies,
  // because their escapes are undone.
  std::string_view name;
  // std::less<> lets label() search with a const char* without building a std::string first.
  std::map<std::string, std::string, std::less<>> labels;
  double value = 0;
};

// Parses `name{a="x",b="y"} value`. Returns false for anything else.
bool parse_sample(std::string_view line, Sample& sample) {
  std::size_t at = 0;
  while (at < line.size() && line[at] != '{' && line[at] != ' ') ++at;
  sample.name = line.substr(0, at);
  // metrics_parse uses one Sample for all its lines; labels left from the line before would win,
  // since emplace below doesn't replace a key.
  sample.labels.clear();
  if (sample.name.empty()) return false;
  if (at < line.size() && line[at] == '{') {
    ++at;
    while (at < line.size() && line[at] != '}') {
      const std::size_t equals = line.find('=', at);
      if (equals == std::string_view::npos || equals + 1 >= line.size() || line[equals + 1] != '"') return false;
      std::string key(line.substr(at, equals - at));
      std::string value;
      // Steps over the equals sign and the opening quote, both checked above.
      at = equals + 2;
      while (at < line.size() && line[at] != '"') {
        // Undoes put_label: a backslash and n become a line feed, and any other escaped character
        // stands for itself. An escaped quote is consumed here and so doesn't end the value.
        if (line[at] == '\\' && at + 1 < line.size()) {
          ++at;
          value += line[at] == 'n' ? '\n' : line[at];
        } else {
          value += line[at];
        }
        ++at;
      }
      // The line ended inside the quotes.
      if (at >= line.size()) return false;
      ++at;  // the closing quote
      if (at < line.size() && line[at] == ',') ++at;
      sample.labels.emplace(std::move(key), std::move(value));
    }
    if (at >= line.size()) return false;
    ++at;  // the closing brace
  }
  while (at < line.size() && line[at] == ' ') ++at;
  const std::string number(line.substr(at));
  if (number.empty()) return false;
  if (number == "+Inf") {
    sample.value = 1e300;
    return true;
  }
  char* end = nullptr;
  sample.value = std::strtod(number.c_str(), &end);
  // When strtod finds no number it leaves end at the start. Text after a number is ignored, so a
  // timestamp behind the value does no harm.
  return end != number.c_str();
}

// Rounds to the nearest whole number, 2.6 to 3; zero and negative values give 0.
uint64_t as_count(double value) { return value <= 0 ? 0 : static_cast<uint64_t>(value + 0.5); }

std::string label(const Sample& sample, const char* key) {
  const auto at = sample.labels.find(key);
  // A label that is absent reads the same as one that is empty.
  return at == sample.labels.end() ? std::string() : at->second;
}

}  // namespace

MetricsSnapshot engine_metrics() {
  MetricsSnapshot snapshot;
  snapshot.running = engine_is_running();
  snapshot.counts = loop_counts_sum();
  SiteConfig& config = site_config();
  // Held until the return, while the lists are walked. Names are copied into the snapshot, so the
  // caller can use it after the lock is released.
  std::lock_guard lock(config.mutex);
  // Group names by number, so that each basic rule finds its group without another walk. If two
  // groups had the same number, the first one's name would stay.
  std::map<int32_t, std::string> groups;
  for (const RuleEntry& group : list_entries<RuleEntry>(config.rule_groups)) groups.emplace(group.value, group.name);
  for (const RuleList& list : kRuleLists) {
    for (const RuleEntry& rule : list_entries<RuleEntry>(config.*list.list)) {
      // Relaxed is enough: the count stands alone, and no other data is read on the strength of
      // it.
      const uint64_t hits = rule.hits.load(std::memory_order_relaxed);
      if (hits == 0) continue;
      std::string group;
      if (list.list == &SiteConfig::basic_rules) {
        const auto at = groups.find(rule.group);
        // A rule whose group number has no entry is shown under the number itself, so its hits are
        // not lost.
        group = at != groups.end() ? at->second : std::to_string(rule.group);
      }
      snapshot.rules.push_back({list.name, std::move(group), rule.name, hits});
    }
  }
  return snapshot;
}

std::string metrics_text(const MetricsSnapshot& snapshot) {
  const LoopCounts& c = snapshot.counts;
  std::string out;
  // A rough size to save reallocations, 96 bytes a rule: 10 rules reserve 4960. The string still
  // grows past it when needed.
  out.reserve(4096 + snapshot.rules.size() * 96);
  put_metric(out, "bastivo_engine_running", "gauge", "1 while the engine runs, else 0.", snapshot.running ? 1 : 0);
  put_metric(out, "bastivo_requests_accepted_total", "counter",
             "Requests that passed the checks and went to the backend, since the engine last started.", c.accepted);
  put_help(out, "bastivo_requests_refused_total", "counter",
           "Requests the engine refused, by the reason its attack log names.");
  // Every reason gets a line, those at 0 too, unlike the rules below. Reason names are not
  // escaped, so they must not hold a quote, backslash or line feed.
  for (std::size_t r = 0; r < kRefusalReasons; ++r) {
    out += "bastivo_requests_refused_total{reason=\"";
    out += refusal_reason_name(static_cast<RefusalReason>(r));
    out += "\"} ";
    put_number(out, c.refused_by_reason[r]);
    out += '\n';
  }
  put_metric(out, "bastivo_requests_detected_total", "counter",
             "Requests a rule would have refused, passed on because the engine only detects.", c.detected);
  put_help(out, "bastivo_rule_hits_total", "counter",
           "Requests each rule refused (or, detecting only, would have refused); rules without a hit are left out.");
  for (const RuleHits& rule : snapshot.rules) {
    out += "bastivo_rule_hits_total{list=\"";
    // Escaped because group and rule names come from the configuration and may hold any character.
    put_label(out, rule.list);
    out += "\",group=\"";
    put_label(out, rule.group);
    out += "\",rule=\"";
    put_label(out, rule.rule);
    out += "\"} ";
    put_number(out, rule.hits);
    out += '\n';
  }
  put_metric(out, "bastivo_backend_unreachable_total", "counter",
             "Requests answered 502: the backend could not be reached.", c.backend_unreachable);
  put_metric(out, "bastivo_backend_timeouts_total", "counter",
             "Requests answered 504: the backend did not answer within the idle time.", c.backend_timeouts);
  put_metric(out, "bastivo_bodies_uninspected_total", "counter",
             "Request bodies past the body limit passed on uninspected (body_over_limit=\"pass\").",
             c.bodies_uninspected);
  // The count is signed; a negative one cast to uint64_t would come out as a huge number, so it is
  // held at 0.
  put_metric(out, "bastivo_connections_open", "gauge", "Client connections open now.",
             static_cast<uint64_t>(std::max<int64_t>(c.connections, 0)));
  put_metric(out, "bastivo_connections_idle", "gauge",
             "Open client connections waiting for their next request (taken once a second).",
             static_cast<uint64_t>(std::max<int64_t>(c.idle, 0)));
  put_metric(out, "bastivo_client_received_bytes_total", "counter", "Bytes received from clients.", c.bytes_in);
  put_metric(out, "bastivo_client_sent_bytes_total", "counter", "Bytes sent to clients.", c.bytes_out);
  put_help(out, "bastivo_backend_latency_seconds", "histogram",
           "Time from a request's head sent to the first byte of the backend's answer.");
  // The format wants each bucket to include the ones below it: latencies counted 3, 2, 1 are
  // written 3, 5, 6.
  uint64_t cumulative = 0;
  for (std::size_t b = 0; b < kLatencyBuckets; ++b) {
    cumulative += c.latency[b];
    out += "bastivo_backend_latency_seconds_bucket{le=\"";
    // The bucket past the last bound takes everything slower and has no number of its own.
    out += b < std::size(kLatencyBoundsUs) ? seconds_text(kLatencyBoundsUs[b]) : "+Inf";
    out += "\"} ";
    put_number(out, cumulative);
    out += '\n';
  }
  char sum[40];
  // Six decimals keep each microsecond: 1500000 us is written 1.500000.
  std::snprintf(sum, sizeof sum, "%.6f", static_cast<double>(c.latency_sum_us) / 1e6);
  out += "bastivo_backend_latency_seconds_sum ";
  out += sum;
  out += '\n';
  // After the loop cumulative is the total of all buckets, so the count agrees with the last
  // bucket, as the format requires.
  put_sample(out, "bastivo_backend_latency_seconds_count", cumulative);
  put_help(out, "bastivo_refused_by_address", "gauge",
           "Refusals of the client addresses refused most often (the engine keeps a few dozen).");
  for (std::size_t i = 0; i < c.refuser_count; ++i) {
    out += "bastivo_refused_by_address{address=\"";
    out += refuser_text(c.refusers[i].address);
    out += "\"} ";
    put_number(out, c.refusers[i].count);
    out += '\n';
  }
  return out;
}

bool metrics_parse(std::string_view text, MetricsSnapshot& snapshot) {
  // Cleared before anything is read, so after a false return the caller's earlier figures are gone
  // too.
  snapshot = MetricsSnapshot{};
  LoopCounts& c = snapshot.counts;
  bool any = false;
  Sample sample;
  uint64_t previous_bucket = 0;
  std::size_t bucket = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // On a last line without a line feed, end is npos and substr takes the rest.
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line[0] == '#' || !parse_sample(line, sample)) continue;
    const uint64_t value = as_count(sample.value);
    const std::string_view name = sample.name;
    // The prefix is enough: a name none of the branches below knows still marks the text as the
    // engine's.
    if (name.substr(0, 8) == "bastivo_") any = true;
    if (name == "bastivo_engine_running") {
      snapshot.running = value != 0;
    } else if (name == "bastivo_requests_accepted_total") {
      c.accepted = value;
    } else if (name == "bastivo_requests_refused_total") {
      const std::string reason = label(sample, "reason");
      for (std::size_t r = 0; r < kRefusalReasons; ++r) {
        // A reason this build doesn't know finds no slot here, but still counts in the total
        // below.
        if (reason == refusal_reason_name(static_cast<RefusalReason>(r))) c.refused_by_reason[r] = value;
      }
      // The text has no sample for the total, so it is summed from the reasons.
      c.refused += value;
    } else if (name == "bastivo_requests_detected_total") {
      c.detected = value;
    } else if (name == "bastivo_rule_hits_total") {
      snapshot.rules.push_back({label(sample, "list"), label(sample, "group"), label(sample, "rule"), value});
    } else if (name == "bastivo_backend_unreachable_total") {
      c.backend_unreachable = value;
    } else if (name == "bastivo_backend_timeouts_total") {
      c.backend_timeouts = value;
    } else if (name == "bastivo_connections_open") {
      c.connections = static_cast<int64_t>(value);
    } else if (name == "bastivo_connections_idle") {
      c.idle = static_cast<int64_t>(value);
    } else if (name == "bastivo_client_received_bytes_total") {
      c.bytes_in = value;
    } else if (name == "bastivo_client_sent_bytes_total") {
      c.bytes_out = value;
    } else if (name == "bastivo_backend_latency_seconds_bucket") {
      // Cumulative in the text, per bucket in the record.
      if (bucket < kLatencyBuckets) {
        // Turns 3, 5, 6 back into 3, 2, 1. Buckets are matched by position and not by their le
        // label, so they must come in the order metrics_text writes them. A value below the one
        // before gives 0 instead of wrapping around.
        c.latency[bucket++] = value >= previous_bucket ? value - previous_bucket : 0;
        previous_bucket = value;
      }
    } else if (name == "bastivo_backend_latency_seconds_sum") {
      // Back to microseconds. The 0.5 rounds, since the product of a decimal fraction may fall
      // just short of the whole number.
      c.latency_sum_us = static_cast<uint64_t>(sample.value * 1e6 + 0.5);
    } else if (name == "bastivo_refused_by_address" && c.refuser_count < kTopRefusers) {
      uint64_t key = 0;
      // An address that can't be read takes no slot, so the filled entries stay together at the
      // front.
      if (parse_refuser(label(sample, "address"), key)) c.refusers[c.refuser_count++] = {key, value};
    }
  }
  return any;
}

bool metrics_scrape(uint32_t address, uint16_t port, int timeout_ms, MetricsSnapshot& snapshot, std::string& error) {
  using Clock = std::chrono::steady_clock;
  // One deadline covers connecting and reading; each poll gets only what is left of it.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  auto left_ms = [&] {
    return static_cast<int>(
        std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
  };
  char where[32];
  char ip[16];
  format_ipv4(address, ip);
  std::snprintf(where, sizeof where, "%s:%u", ip, static_cast<unsigned>(port));
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  // Closes the socket on every return below, so none of the error paths has to.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(address);
  addr.sin_port = htons(port);
  // The socket doesn't block, so EINPROGRESS is the usual result and means that the connection is
  // still being made.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    error = std::string("cannot connect to the metrics endpoint ") + where + ": " + std::strerror(errno);
    return false;
  }
  // The socket turns writable when the attempt has ended, well or badly; SO_ERROR below tells
  // which.
  pollfd ready{fd, POLLOUT, 0};
  if (poll(&ready, 1, left_ms()) <= 0) {
    error = std::string("the metrics endpoint ") + where + " does not answer";
    return false;
  }
  int failure = 0;
  socklen_t length = sizeof failure;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length);
  if (failure != 0) {
    error = std::string("cannot connect to the metrics endpoint ") + where + ": " + std::strerror(failure);
    return false;
  }
  const std::string request = std::string("GET /metrics HTTP/1.1\r\nHost: ") + where + "\r\nConnection: close\r\n\r\n";
  // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that could end the
  // process. The request is short, so a partial send is treated as a failure.
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    error = std::string("cannot send to the metrics endpoint ") + where;
    return false;
  }
  std::string answer;
  char buf[16384];
  // The answer ends when the endpoint closes; a few hundred kilobytes at most.
  while (answer.size() < (8u << 20)) {
    ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, left_ms()) <= 0) {
      error = std::string("the metrics endpoint ") + where + " did not finish its answer in time";
      return false;
    }
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    // The request asked for "Connection: close", so the end of the stream marks the end of the
    // answer.
    if (n == 0) break;
    if (n < 0) {
      // Readiness can come to nothing on a socket that doesn't block; the loop polls again with
      // the time that remains.
      if (errno == EAGAIN || errno == EINTR) continue;
      error = std::string("reading the metrics endpoint ") + where + ": " + std::strerror(errno);
      return false;
    }
    answer.append(buf, static_cast<std::size_t>(n));
  }
  const std::size_t body = answer.find("\r\n\r\n");
  if (answer.compare(0, 12, "HTTP/1.1 200") != 0 || body == std::string::npos) {
    // Up to the first carriage return, which leaves just the status line for the message.
    error = std::string("the metrics endpoint ") + where + " answered: " + answer.substr(0, answer.find('\r'));
    return false;
  }
  // The 4 skips the blank line that ends the head.
  if (!metrics_parse(std::string_view(answer).substr(body + 4), snapshot)) {
    error = std::string("what ") + where + " answered holds no Bastivo figures";
    return false;
  }
  return true;
}

std::vector<std::pair<std::string, uint64_t>> refusals_by_group(const MetricsSnapshot& snapshot) {
  const auto& r = snapshot.counts.refused_by_reason;
  auto reason = [&](RefusalReason which) { return r[static_cast<std::size_t>(which)]; };
  // Reasons that belong together are added up here; the basic rules' share comes from their hits
  // below.
  std::vector<std::pair<std::string, uint64_t>> groups = {
      {"DOS_PROTECT", reason(RefusalReason::dos_overload) + reason(RefusalReason::dos_damp) +
                          reason(RefusalReason::dos_connections) + reason(RefusalReason::dos_other)},
      {"METHOD", reason(RefusalReason::method)},
      {"BUFFER_LIMIT", reason(RefusalReason::buffer_limit)},
      {"FILE_TYPE", reason(RefusalReason::file_type)},
      {"BAD_REQUEST", reason(RefusalReason::bad_request) + reason(RefusalReason::bad_filename)},
      {"AUTH_FAILED", reason(RefusalReason::auth_failed)},
      {"OTHER", reason(RefusalReason::other)},
  };
  std::map<std::string, uint64_t> basic;
  for (const RuleHits& rule : snapshot.rules) {
    // Several rules of one group add up: hits of 4 and 3 give the group 7.
    if (rule.list == "basic") basic[rule.group] += rule.hits;
  }
  for (auto& [group, hits] : basic) groups.emplace_back(group, hits);
  std::erase_if(groups, [](const auto& g) { return g.second == 0; });
  // A stable sort keeps equal counts in the order built above: the fixed groups first, then the
  // basic ones by name.
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return groups;
}

}  // namespace bastivo
