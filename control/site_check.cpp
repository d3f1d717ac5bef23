/*
 * Judges whether a configuration is fit to run on and words the result as report lines.
 * read_site_aside checks and loads the file, then has check_site_needs look through the filled
 * record for what a run lacks; both results end up in a SiteCheck. check_usable and check_passes
 * judge that SiteCheck, the second more strictly, and check_lines turns it into text.
 * check_site_needs can also be called by itself on a loaded record, so it holds the mutex only
 * while reading and does its slow work on copies.
 */
#include "control/site_check.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "base/host_name.h"
#include "base/ipv4.h"
#include "config/listen_plan.h"
#include "config/config_xml.h"
#include "engine/tls.h"

namespace bastivo {

namespace {

ConfigFinding need(const char* attribute, std::string value, std::string message) {
  return {ConfigFinding::Severity::error, "site", attribute, std::move(value), 0, std::move(message)};
}

// The line number a message starts with ("line 14: ..."), which is then
// taken off it; 0 when it starts otherwise.
int take_line(std::string& message) {
  static const std::string kLine = "line ";
  if (message.rfind(kLine, 0) != 0) return 0;
  std::size_t at = kLine.size();
  int line = 0;
  // The bound stops after nine digits at most, which an int can hold. A longer number then fails
  // the test for ": " and counts as no line number.
  while (at < message.size() && message[at] >= '0' && message[at] <= '9' && line < 100000000) {
    line = line * 10 + (message[at++] - '0');
  }
  if (line == 0 || message.compare(at, 2, ": ") != 0) return 0;
  message.erase(0, at + 2);
  return line;
}

// A line of 0 or an empty subject drops out together with its punctuation, leaving for example
// "config.xml: error: message".
std::string check_line(const std::string& path, int line, const char* severity, const std::string& subject,
                       const std::string& message) {
  std::string text = path;
  if (line > 0) text += ":" + std::to_string(line);
  text += std::string(": ") + severity + ": ";
  if (!subject.empty()) text += subject + ": ";
  return text + message;
}

std::string finding_line(const std::string& path, const ConfigFinding& finding) {
  std::string message = finding.message;
  // Called even if the finding has a line of its own, so that the number is not printed a second
  // time within the message. The finding's own line wins.
  const int said_line = take_line(message);
  const int line = finding.line > 0 ? finding.line : said_line;
  // The element with the attribute and value concerned, unless the message
  // begins with the element already.
  std::string subject;
  if (!finding.element.empty() && message.rfind("<", 0) != 0) {
    subject = "<" + finding.element;
    if (!finding.attribute.empty()) subject += " " + finding.attribute + "=\"" + finding.value + "\"";
    subject += ">";
  }
  // Everything but advice is printed as an error, in step with check_passes, which lets only
  // advice through.
  const char* severity = finding.severity == ConfigFinding::Severity::advice ? "warning" : "error";
  return check_line(path, line, severity, subject, message);
}

}  // namespace

void check_site_needs(SiteConfig& config, std::vector<ConfigFinding>& needs, bool resolve) {
  // These four are filled under the lock and used after its release.
  bool tls;
  std::string certificate;
  std::string key;
  std::string host;
  {
    std::lock_guard lock(config.mutex);
    if (config.listen_port == 0) {
      needs.push_back(need("listen_port", "0",
                           "the configuration gives no listening port (the listen_port attribute of <site>)"));
    }
    if (config.site_port == 0) {
      needs.push_back(need("port", "0", "the configuration gives no backend port (the port attribute of <site>)"));
    }
    host = config.site_host;
    // A host name takes precedence: if one is given, the numeric address is not examined.
    if (host.empty() && (config.site_ip == 0 || config.site_ip == 0xFFFFFFFFu)) {
      // 255.255.255.255 is what a text that is not an address became; the
      // reader has named that text already.
      char address[16];
      format_ipv4(config.site_ip, address);
      const bool zero = config.site_ip == 0;
      needs.push_back(need(zero ? "ip" : "", zero ? address : "",
                           "the configuration gives no backend address (the ip attribute of <site>)"));
    }
    ListenPlan plan;
    listen_plan(listen_settings(config), plan);
    // The sockets of the plan are asked, not the attribute, so a url is demanded only if some
    // socket would really redirect.
    const bool redirects = std::any_of(plan.sockets.begin(), plan.sockets.end(),
                                       [](const ListenSocket& socket) { return socket.redirect; });
    if (redirects && https_host(config.site_url).empty()) {
      needs.push_back(need("url", config.site_url,
                           "https_redirect=\"1\" needs the site's host name in the url attribute of <site> to "
                           "redirect to"));
    }
    tls = config.ssl_enable != 0;
    certificate = config.server_certificate;
    key = config.server_key;
  }
  // Resolved without the lock: the answer may take a while.
  std::vector<IpAddress> addresses;
  std::string why;
  if (resolve && !host.empty() && !resolve_host(host, addresses, why)) {
    needs.push_back(need("ip", host, "the backend host " + host + " does not resolve: " + why));
  }
  if (!tls) return;
  std::string reason;
  // The context is built only to try the certificate and key and is freed at once. The verdict
  // lies in reason, which is empty when the pair can be used.
  tls_free_context(tls_make_context(certificate, key, reason));
  if (!reason.empty()) needs.push_back({ConfigFinding::Severity::error, "ssl", "", "", 0, reason});
}

int read_site_aside(const std::string& base_dir, SiteConfig& config, SiteCheck& check,
                    const std::atomic<int>* interrupt) {
  check = SiteCheck{};
  config_init(&config, base_dir.c_str());
  // Looked at first without a word: the reader would also write its fixed
  // diagnostic for a file it cannot parse.
  check.path = base_dir.empty() ? "config.xml" : base_dir + "/config.xml";
  if (config_check(check.path.c_str(), check.problem) != 0) return -1;
  ConfigReport report;
  report.interrupt = interrupt;
  report.ttl = &check.ttl;
  std::string problem;
  const int loaded = config_load("config.xml", config, &problem, &report);
  {
    std::lock_guard lock(config.mutex);
    // From here on the reports name the path that the record itself holds.
    check.path = config.config_path;
  }
  // Moved before the result is looked at, so that a failed or interrupted load still hands over
  // what it found.
  check.findings = std::move(report.findings);
  // An interrupted load sets no problem and skips the needs, so callers must go by this return
  // value and not by check_usable.
  if (loaded == -2) return -2;
  if (loaded != 0) {
    const std::string prefix = check.path + " cannot be used: ";
    check.problem = problem.rfind(prefix, 0) == 0 ? problem.substr(prefix.size()) : problem;
    return -1;
  }
  // check_site_needs locks config.mutex itself, which is why the lock above sits in a block of its
  // own. The call also resolves the backend host and may wait for it.
  check_site_needs(config, check.needs);
  return 0;
}

bool check_usable(const SiteCheck& check) {
  if (!check.problem.empty()) return false;
  for (const ConfigFinding& f : check.findings) {
    // A finding of severity error stops a run just as a missing need does; milder ones are left
    // for check_passes to judge.
    if (f.severity == ConfigFinding::Severity::error) return false;
  }
  return check.needs.empty();
}

bool check_passes(const SiteCheck& check) {
  if (!check_usable(check)) return false;
  // Errors have been ruled out by check_usable, so this loop turns away the severities between
  // error and advice.
  for (const ConfigFinding& f : check.findings) {
    if (f.severity != ConfigFinding::Severity::advice) return false;
  }
  return true;
}

std::vector<std::string> check_lines(const SiteCheck& check) {
  std::vector<std::string> lines;
  if (!check.problem.empty()) {
    // Copied because take_line cuts the line number off its argument and check is const.
    std::string message = check.problem;
    const int line = take_line(message);
    lines.push_back(check_line(check.path, line, "error", "", message));
  }
  // Findings come before needs, each in the order in which it was recorded. With no problem
  // either, the result is empty.
  for (const ConfigFinding& f : check.findings) lines.push_back(finding_line(check.path, f));
  for (const ConfigFinding& f : check.needs) lines.push_back(finding_line(check.path, f));
  return lines;
}

}  // namespace bastivo
