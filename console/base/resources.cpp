#include "console/base/resources.h"

#include <QtGlobal>

static void init_console_resources() { Q_INIT_RESOURCE(console); }

namespace bastivo {

void InitConsoleResources() {
  static const bool registered = (init_console_resources(), true);
  (void)registered;
}

}  // namespace bastivo
