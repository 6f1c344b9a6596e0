// Strict decimal conversion: what is a number, and the error for what is not.
#include "platform/convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Checks StrToInt against two tables: texts with the value they convert to, and texts that must be
// refused with a ConvertError quoting them. A row runs as a test of its own, named by its first
// field. The tables meet at the limits of 32 bits: 2147483647 and -2147483648 convert, and one
// step beyond either is refused.
struct Number {
  const char *name;
  std::string text;
  int32_t value;
};

class Converts : public testing::TestWithParam<Number> {};

TEST_P(Converts, ToItsValue) { EXPECT_EQ(platform::StrToInt(GetParam().text), GetParam().value); }

// Leading zeros do not make a number octal or too long: the 16 characters of the last row still
// give 4801.
INSTANTIATE_TEST_SUITE_P(StrToInt, Converts,
                         testing::Values(Number{"Zero", "0", 0}, Number{"MinusZero", "-0", 0},
                                         Number{"Plain", "4444", 4444},
                                         Number{"Negative", "-356", -356},
                                         Number{"LeadingZeros", "007", 7},
                                         Number{"Largest", "2147483647", 2147483647},
                                         Number{"Smallest", "-2147483648", INT32_MIN},
                                         Number{"ManyLeadingZeros", "0000000000004801", 4801}),
                         [](const auto &info) { return std::string(info.param.name); });

struct NotNumber {
  const char *name;
  // A std::string rather than a C string, so that a row can hold a zero byte.
  std::string text;
};

class Refuses : public testing::TestWithParam<NotNumber> {};

TEST_P(Refuses, WithTheConversionError) {
  const std::string &text = GetParam().text;
  // Caught by hand because EXPECT_THROW would not show the message. An exception of another type
  // passes through and fails the test.
  try {
    platform::StrToInt(text);
    FAIL() << "converted '" << text << "'";
  } catch (const platform::ConvertError &e) {
    // what() is a C string: a text with a zero byte shows up to it.
    EXPECT_STREQ(e.what(), ("'" + text + "' is not a valid integer value").c_str());
  }
}

// The EmbeddedNul literal is split because "\02" would be read as one octal escape, and its length
// of 3 is given because the constructor would otherwise stop at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    StrToInt, Refuses,
    testing::Values(NotNumber{"Empty", ""}, NotNumber{"SignOnly", "-"}, NotNumber{"PlusSign", "+1"},
                    NotNumber{"LeadingBlank", " 1"}, NotNumber{"TrailingBlank", "1 "},
                    NotNumber{"Letters", "abc"}, NotNumber{"TrailingLetter", "12a"},
                    NotNumber{"Hex", "0x10"}, NotNumber{"PascalHex", "$10"},
                    NotNumber{"Fraction", "1.5"}, NotNumber{"DoubleMinus", "--1"},
                    NotNumber{"AboveRange", "2147483648"}, NotNumber{"BelowRange", "-2147483649"},
                    NotNumber{"FarAboveRange", "99999999999999999999999"},
                    NotNumber{"EmbeddedNul", std::string("1\0"
                                                         "2",
                                                         3)},
                    NotNumber{"ArabicIndicDigit", "\xd9\xa1"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(StrToInt, ErrorIsARuntimeError) { EXPECT_THROW(platform::StrToInt("x"), std::runtime_error); }

} // namespace
