// Opening a link with the desktop's opener, and learning whether it did.
#pragma once

#include <QUrl>
#include <functional>

class QObject;

namespace bastivo {

// How long an opener that has not ended yet is waited for before it counts
// as having taken the link: xdg-open waits for a browser it has started
// until that browser ends.
inline constexpr int kOpenerPatienceMs = 3000;

// Hands url to the desktop. Where xdg-open is on the search path it runs it
// and reads its exit status, since QDesktopServices only says whether the
// opener could be started (xdg-open exits 3 when no program takes the
// link, 4 when the one that should failed); elsewhere it asks
// QDesktopServices. done(opened, exit_code) follows once that is known, on
// the GUI thread, unless context is gone by then; exit_code is xdg-open's
// status, or -1 when it could not be run or QDesktopServices refused.
void OpenWithDesktop(const QUrl& url, QObject* context, std::function<void(bool opened, int exit_code)> done);

}  // namespace bastivo
