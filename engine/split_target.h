// Splitting a request target into its parts.
#pragma once

#include "base/span.h"

namespace bastivo {

struct UrlParts {
  Span scheme;
  Span user;
  Span password;
  Span host;
  Span port;
  Span path;
};

// Splits target into parts. Returns the number of bytes consumed (the
// target's length) or -1 when the target cannot be split; an empty target
// gives 0. The path of a target in absolute form is what the request checks
// read of it (origin_form, checks/served_path.h, finds the same bytes).
int split_target(Span target, UrlParts& parts);

}  // namespace bastivo
