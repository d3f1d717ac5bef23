// The view that request pieces and texts travel as.
#pragma once

#include <string_view>

namespace bastivo {

// A pointer and a length into a buffer owned by someone else; a
// default-constructed Span (no pointer, length 0) means absent.
using Span = std::string_view;

}  // namespace bastivo
