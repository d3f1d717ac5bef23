// The console's icons (SVG, in the resource file console/resources).
#pragma once

namespace bastivo {

// Registers the resource file; safe to call any number of times. Every class
// that loads an icon calls it, since a static library's resources are not
// registered by themselves.
void InitConsoleResources();

}  // namespace bastivo
