// The main of the test programs that run in a network namespace of their
// own (tests/support/private_network.h): the TLS tests, which listen on
// port 443, so that they never meet whatever else holds that port on the
// machine (a web server, another run of these tests), and the network
// tests, which give the loopback interface addresses of their own.
#include <gtest/gtest.h>

#include "tests/support/private_network.h"

// Before anything else: unshare(CLONE_NEWUSER) needs a process with a single
// thread.
int main(int argc, char** argv) {
  bastivo::test::enter_private_network();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
