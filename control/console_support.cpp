#include "control/console_support.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <atomic>
#include <string>

#include "config/config_xml.h"
#include "control/config_access.h"
#include "control/operation_log.h"
#include "rules/rule_entry.h"

namespace bastivo {

namespace {

// The longest path the configuration's text fields hold is 259 bytes.
constexpr std::size_t kPathLimit = 260;

bool is_directory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

int create_log_directories(const std::string& base_dir) {
  const std::string top = base_dir.empty() ? std::string("logfiles") : base_dir + "/logfiles";
  if (top.size() >= kPathLimit) return -1;
  const std::string subs[] = {top + "/access", top + "/attack"};
  // Checked before anything is made, so that a path too long for the
  // configuration leaves no half-made tree behind.
  for (const std::string& sub : subs) {
    if (sub.size() >= kPathLimit) return -1;
  }
  if (is_directory(top)) {
    for (const std::string& sub : subs) {
      if (!is_directory(sub) && mkdir(sub.c_str(), 0777) != 0) return -1;
    }
    return 0;
  }
  if (mkdir(top.c_str(), 0777) != 0) return -1;
  for (const std::string& sub : subs) {
    if (mkdir(sub.c_str(), 0777) != 0) return -1;
  }
  return 0;
}

const char kBuiltInConfiguration[] = R"(<?xml version="1.0"?>
<site name="Bastivo site" url="" ip="127.0.0.1" port="80" listen_port="8000" start_count="0" ttl="30" ssl="disable">
 <policy type="static">
  <filter type="method">
   <rule keyword="GET" status="valid" description="Retrieve a resource"/>
   <rule keyword="POST" status="valid" description="Submit data to the site"/>
   <rule keyword="HEAD" status="valid" description="Retrieve only the headers of a resource"/>
  </filter>
  <filter type="buffer"/>
  <filter type="group"/>
  <filter type="file" enable="1"/>
  <filter type="basic"/>
 </policy>
 <log>
  <file type="access" name=" " enable="0"/>
  <file type="attack" name=" " enable="1"/>
  <file type="system" name="operation.log" enable="1"/>
 </log>
</site>
)";

namespace {

bool read_whole(const std::string& path, std::string& out) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  out.clear();
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, n);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

}  // namespace

int seed_configuration(const std::string& base_dir, const std::vector<std::string>& defaults) {
  const std::string target = (base_dir.empty() ? std::string(".") : base_dir) + "/config.xml";
  struct stat info;
  if (stat(target.c_str(), &info) == 0 || errno != ENOENT) return 0;
  std::string content = kBuiltInConfiguration;
  for (const std::string& source : defaults) {
    std::string read;
    if (read_whole(source, read) && !read.empty()) {
      content = std::move(read);
      break;
    }
  }
  // Never over a file that appeared meanwhile: what is there is the user's.
  const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? 0 : -1;
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool ok = written == content.size() && close(fd) == 0;
  if (!ok) {
    if (written != content.size()) close(fd);
    unlink(target.c_str());
    return -1;
  }
  return 1;
}

void write_operation_entry(const char* operation) {
  const std::string site_name = with_config([](SiteConfig& config) { return config.site_name; });
  // The operation log has a lock of its own; the configuration's is not
  // held while the line goes to the disk.
  operation_log_write("System", operation, site_name.c_str(), site_config());
}

bool parse_ipv4_text(std::string_view text, uint32_t& address) {
  if (text.size() < 7 || text.size() > 15) return false;
  uint32_t result = 0;
  int parts = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t start = at;
    uint32_t part = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Leading zeros are allowed (010 is 10); a part past 255 is refused
      // before it can overflow.
      part = part * 10 + static_cast<uint32_t>(text[at] - '0');
      if (part > 255) return false;
      ++at;
    }
    if (at == start) return false;
    result = (result << 8) | part;
    ++parts;
    if (at == text.size()) break;
    if (text[at] != '.' || parts == 4) return false;
    ++at;
  }
  if (parts != 4) return false;
  address = result;
  return true;
}

namespace {

// Addresses at which this machine itself answers: the wildcard, loopback and
// those of its interfaces.
bool is_own_address(uint32_t address) {
  if (address == 0 || (address >> 24) == 127) return true;
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return false;
  bool own = false;
  for (const ifaddrs* i = interfaces; i != nullptr && !own; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    own = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr) == address;
  }
  freeifaddrs(interfaces);
  return own;
}

}  // namespace

bool backend_is_firewall(uint32_t address, uint16_t port, uint16_t listen_port, bool ssl) {
  const uint16_t listened = ssl ? 443 : listen_port;
  return port == listened && is_own_address(address);
}

bool level_has_group(SecurityLevel level, int group) {
  switch (level) {
    case SecurityLevel::High:
      return group >= 1 && group <= 7;
    case SecurityLevel::Normal:
      return group == 1 || group == 2 || group == 5 || group == 6;
    case SecurityLevel::Low:
      return group == 1 || group == 6;
    case SecurityLevel::Custom:
      break;
  }
  return false;
}

void apply_security_level(SecurityLevel level) {
  if (level == SecurityLevel::Custom) return;
  with_config([level](SiteConfig& config) {
    for (RuleEntry& rule : list_entries<RuleEntry>(config.basic_rules)) {
      rule.status = level_has_group(level, rule.group) ? 1 : 0;
    }
  });
}

namespace {

std::atomic<uint64_t> saves{0};

}  // namespace

int save_configuration(std::string* path_out, std::string* reason) {
  const std::string path = with_config([](SiteConfig& config) { return config.config_path; });
  // config_save takes what it writes under the lock itself and writes the
  // file without it, so the engine never waits on the disk. It answers -1
  // alone; the system's error of the call that failed is what is left in
  // errno.
  errno = 0;
  const int result = config_save(path.c_str(), site_config());
  if (result != -1) saves.fetch_add(1);
  if (result < 0) {
    const int error = errno;
    if (path_out) *path_out = path;
    if (reason) {
      *reason = path.empty()        ? std::string("no configuration file is known")
                : error != 0 ? std::string(std::strerror(error))
                             : std::string("the document could not be written");
    }
  }
  return result;
}

uint64_t configuration_saves() { return saves.load(); }

int finish_wizard_run(bool may_save) {
  with_config([](SiteConfig& config) { ++config.start_count; });
  const int saved = may_save ? save_configuration() : -1;
  write_operation_entry("Wizard");
  return saved;
}

}  // namespace bastivo
