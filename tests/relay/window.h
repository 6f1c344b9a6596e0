// Helpers of the relay window's tests: a fresh window per test, and the relay log as the window
// shows it.
#pragma once

#include "relay/utide.h"

#include "tests/relay/transport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace testtransport {

// Every test gets a fresh window, made with the modules started as the program starts them.
class WindowTest : public ::testing::Test {
protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<utide::TForm2> form;
};

// The lines of the relay log: the window's, or the recording view's when there is no window.
std::vector<std::string> logLines();
bool logHas(const std::string &line);

} // namespace testtransport
