// One program runs every test object of the rule pages: the desktop is
// isolated and the application made once.
#include "tests/console/support/console_test.h"

BASTIVO_CONSOLE_TESTS_MAIN()
