// The relay-wide helpers: a name from a peer as a file name in the buffer directory.
#include "relay/urelaybase.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PlainName, RefusesAZeroByte) {
  EXPECT_TRUE(urelaybase::isPlainName("emg"));
  EXPECT_TRUE(urelaybase::isPlainName("..emg"));
  EXPECT_FALSE(urelaybase::isPlainName(std::string("em\0g", 4)));
}

} // namespace
