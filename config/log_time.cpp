/*
 * Renders a count of seconds as local time, in the order day/month/year hour:minute:second, with
 * English month names whatever the locale.
 */
#include "config/log_time.h"

#include <cstdio>
#include <ctime>

namespace bastivo {

int format_log_time(int64_t seconds, char out[kLogTimeSize]) {
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t t = static_cast<time_t>(seconds);
  tm local{};
  // A failed conversion leaves a zeroed tm, which prints as 00/Jan/1900 00:00:00.
  if (localtime_r(&t, &local) == nullptr) local = tm{};
  const int month = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
  const int n = std::snprintf(out, kLogTimeSize, "%02d/%s/%d %02d:%02d:%02d", local.tm_mday, kMonths[month],
                              local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  return n < 0 ? 0 : n;
}

}  // namespace bastivo
