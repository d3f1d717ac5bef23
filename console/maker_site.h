// Where the maker can be reached: the About box's links and the Help menu's
// web site entry. The one place that names these addresses.
#pragma once

namespace bastivo {

inline constexpr char kMakerWebSite[] = "https://bastivo.example/";
inline constexpr char kMakerSupportMail[] = "support@bastivo.example";

// The program line of the About box.
inline constexpr char kProgramVersion[] = "0.90";
inline constexpr char kReleaseDate[] = "2026-12-18";

}  // namespace bastivo
