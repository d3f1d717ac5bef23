// What the rule page tests share: one program runs several test objects
// (each file registers its own), and a real config.xml in a temporary
// directory is loaded into the process's configuration.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace bastivo::test {

using TestFactory = std::function<std::unique_ptr<QObject>()>;

// The test objects of this program, in registration order.
std::vector<TestFactory>& RegisteredTests();

struct TestRegistration {
  explicit TestRegistration(TestFactory factory) { RegisteredTests().push_back(std::move(factory)); }
};

}  // namespace bastivo::test

// Adds a test object to the program.
#define BASTIVO_RULEPAGES_TEST(TestObject)                       \
  static const bastivo::test::TestRegistration TestObject##_reg( \
      [] { return std::unique_ptr<QObject>(new TestObject); });
