// The operation log entry the console writes for what the administrator
// did.
#include "control/operation_log.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/control/loaded_config.h"

namespace bastivo {
namespace {

using OperationEntry = test::LoadedConfig;

TEST_F(OperationEntry, CarriesTheSiteNameWhole) {
  write_operation_entry("BasicSetting");
  write_operation_entry("LogOptions");
  const std::string log = operation_log();
  EXPECT_NE(log.find("] [ System ] [ BasicSetting ] [ my shop ]\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] [ System ] [ LogOptions ] [ my shop ]\n"), std::string::npos) << log;
  EXPECT_EQ(log.rfind("[ ", 0), 0u);
}

}  // namespace
}  // namespace bastivo
