#include "control/operation_log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/log_time.h"
#include "control/config_access.h"

namespace bastivo {

namespace {

std::mutex g_lock;
FILE* g_file = nullptr;

}  // namespace

void operation_log_write(const char* category, const char* operation, const char* detail, SiteConfig& config) {
  std::string path;
  {
    // This lock ends before the file lock is taken, so file output runs outside it.
    std::lock_guard lock(config.mutex);
    if (!config.system_log_enable) return;
    path = config.system_log;
  }
  std::lock_guard lock(g_lock);
  // While the handle is open, path is ignored: a changed path takes effect after a close.
  if (g_file == nullptr) {
    if (path.empty()) return;
    g_file = std::fopen(path.c_str(), "a");
    if (g_file == nullptr) return;
  }
  char when[kLogTimeSize];
  format_log_time(std::time(nullptr), when);
  std::fprintf(g_file, "[ %s ] [ %s ] [ %s ] [ %s ]\n", when, category, operation, detail);
  std::fflush(g_file);
}

void write_operation_entry(const char* operation) {
  const std::string site_name = with_config([](SiteConfig& config) { return config.site_name; });
  // The operation log has a lock of its own; the configuration's is not
  // held while the line goes to the disk.
  operation_log_write("System", operation, site_name.c_str(), site_config());
}

void operation_log_close() {
  std::lock_guard lock(g_lock);
  if (g_file != nullptr) std::fclose(g_file);
  g_file = nullptr;
}

}  // namespace bastivo
