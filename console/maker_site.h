// Where the maker can be reached: the About box's links and the Help menu's
// web site entry. The one place that names these addresses.
#pragma once

#include "base/version.h"

namespace bastivo {

inline constexpr char kMakerWebSite[] = "https://bastivo.example/";
inline constexpr char kMakerSupportMail[] = "support@bastivo.example";

// The program line of the About box.
inline constexpr const char* kProgramVersion = kProductVersion;
inline constexpr char kReleaseDate[] = "2026-12-18";

}  // namespace bastivo
