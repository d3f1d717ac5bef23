// The console's icons (SVG, in the resource file console/resources).
#pragma once

namespace bastivo {

// Registers the resource file; safe to call any number of times. Every class
// that loads an icon calls it, since a static library's resources are not
// registered by themselves.
void InitConsoleResources();

// Makes the texts Qt shows by itself (the edit fields' context menus, the
// standard dialogs) Chinese like the rest of the console, from the Qt
// translations installed with the system. Call once the application
// exists; false when the translation is not installed (Qt then keeps its
// English).
bool InstallQtTranslations();

}  // namespace bastivo
