#pragma once
// Parses a JSON literal for a test; a malformed one fails the test where it is written.
#include <gtest/gtest.h>

#include <string>

#include "platform/Value.h"

namespace lantrel::testing {

inline platform::Value json(const std::string& text) {
  platform::Value v;
  EXPECT_TRUE(platform::Value::fromPlainJson(text, &v)) << text;
  return v;
}

}  // namespace lantrel::testing
