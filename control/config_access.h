// The one way the console reads and edits the shared configuration: the
// function runs while the configuration's lock is held, so the engine never
// checks a request against a half-made change and a page never shows one.
//
// Never call config_save, config_load or anything else that takes the lock
// from inside fn.
#pragma once

#include <mutex>
#include <utility>

#include "config/site_config.h"

namespace bastivo {

template <class Fn>
decltype(auto) with_config(Fn&& fn) {
  SiteConfig& config = site_config();
  std::lock_guard lock(config.mutex);
  return std::forward<Fn>(fn)(config);
}

}  // namespace bastivo
