/*
 * Creates config.xml when there is none before the first load, and later writes the shared
 * configuration back to its file. Seeding works on the disk alone and leaves the shared record
 * untouched; saving copies the path under the configuration's lock and hands the writing to
 * config_save. A successful save raises a process-wide counter, and a wizard run that may save
 * goes through the same path, so it counts too.
 */
#include "control/config_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config_xml.h"
#include "control/config_access.h"
#include "control/operation_log.h"

namespace bastivo {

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
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  // After an error, out may hold part of the file.
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

}  // namespace

int seed_configuration(const std::string& base_dir, const std::vector<std::string>& defaults) {
  const std::string target = (base_dir.empty() ? std::string(".") : base_dir) + "/config.xml";
  struct stat info;
  // Only ENOENT counts as a missing file. Any other stat error also returns 0, with nothing
  // created.
  if (stat(target.c_str(), &info) == 0 || errno != ENOENT) return 0;
  std::string content = kBuiltInConfiguration;
  for (const std::string& source : defaults) {
    // Read into a local string, so a default that fails halfway or is empty leaves the built-in
    // text in content.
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
    // A write may take less than asked: if 600 of 1000 bytes went out, the next call starts at
    // offset 600 with 400 left.
    written += static_cast<std::size_t>(n);
  }
  // close runs here only when everything was written, so the branch below closes fd only in the
  // other case and never twice.
  const bool ok = written == content.size() && close(fd) == 0;
  if (!ok) {
    if (written != content.size()) close(fd);
    // A partial file left here would pass the stat check at the next start and be taken for the
    // user's own.
    unlink(target.c_str());
    return -1;
  }
  return 1;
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
    // Copied first, because the string assignments below may change errno.
    const int error = errno;
    if (path_out) *path_out = path;
    if (reason) {
      *reason = path.empty() ? std::string("no configuration file is known")
                : error != 0 ? std::string(std::strerror(error))
                             : std::string("the document could not be written");
    }
  }
  return result;
}

uint64_t configuration_saves() { return saves.load(); }

int finish_wizard_run(bool may_save) {
  // Raised before the save so that the file carries the new count; without may_save it changes in
  // memory only. The lock is released again before save_configuration takes it.
  with_config([](SiteConfig& config) { ++config.start_count; });
  const int saved = may_save ? save_configuration() : -1;
  write_operation_entry("Wizard");
  return saved;
}

}  // namespace bastivo
