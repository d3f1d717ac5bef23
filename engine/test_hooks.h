// Hooks through which tests and fuzz targets look into the engine or set
// what a start would take from the configuration. No production code calls
// them; they are defined beside the state they reach.
#pragma once

#include <cstdint>

namespace bastivo {

struct LogEntry;
struct SiteConfig;

// access_log_write and attack_log_write with the configuration and the
// time given rather than the process's record and the engine's clock.
void access_log_write(const LogEntry& entry, SiteConfig& config, int64_t now);
void attack_log_write(const LogEntry& entry, SiteConfig& config, int64_t now);

// Switches site-wide Basic authentication as if the engine had started with
// auth_status set or cleared.
void set_engine_site_auth(bool on);

// Number of connections the engine holds.
int engine_connection_count();

// The calling thread's cache of successful slow password verifications: how
// often it answered without hashing, and a way to empty it.
uint64_t password_cache_hits();
void password_cache_clear();

}  // namespace bastivo
