// One program runs every test object of the console's base library.
#include "tests/console/support/console_test.h"

BASTIVO_CONSOLE_TESTS_MAIN()
