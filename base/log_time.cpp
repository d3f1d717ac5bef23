/*
 * Formats log times with snprintf, the clock-second form going through localtime_r to the
 * broken-down one.
 */
#include "base/log_time.h"

#include <cstdio>
#include <ctime>

namespace bastivo {

int format_log_time(const std::tm& fields, char out[kLogTimeSize]) {
  // Written out here so that the process locale never changes the layout.
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A month out of range is written as Jan rather than read past the table.
  const int month = fields.tm_mon >= 0 && fields.tm_mon < 12 ? fields.tm_mon : 0;
  const int n = std::snprintf(out, kLogTimeSize, "%02d/%s/%d %02d:%02d:%02d", fields.tm_mday, kMonths[month],
                              fields.tm_year + 1900, fields.tm_hour, fields.tm_min, fields.tm_sec);
  return n < 0 ? 0 : n;
}

int format_log_time(int64_t seconds, char out[kLogTimeSize]) {
  const time_t t = static_cast<time_t>(seconds);
  tm local{};
  // A time that cannot be broken down is written from zeroed fields, as 00/Jan/1900 00:00:00.
  if (localtime_r(&t, &local) == nullptr) local = tm{};
  return format_log_time(local, out);
}

}  // namespace bastivo
