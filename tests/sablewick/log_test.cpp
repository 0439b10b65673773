#include "sablewick/log.hpp"

#include <gtest/gtest.h>

#include "sablewick/text.hpp"

namespace {

using sablewick::log::Filter;
using sablewick::log::Level;

// The time of every formatted line below.
const auto kTime = std::chrono::sys_days(std::chrono::year(2024) / 3 / 5) + std::chrono::hours(7) +
                   std::chrono::minutes(8) + std::chrono::seconds(9) + std::chrono::microseconds(42);

struct FilterCase {
  const char* filter_text;
  Level level;
  const char* target;
  bool allowed;
};

TEST(LogFilter, DirectivesDecideByLongestMatchingTarget) {
  const FilterCase cases[] = {
      {"vantorel=info", Level::Info, "vantorel", true},
      {"vantorel=info", Level::Info, "vantorel::web::oauth_as", true},
      {"vantorel=info", Level::Debug, "vantorel", false},
      {"vantorel=info", Level::Error, "sablewick::client", false},
      {"warn", Level::Warn, "sablewick::api", true},
      {"warn", Level::Info, "vantorel", false},
      {"sablewick::client", Level::Trace, "sablewick::client", true},  // a target alone: all levels
      {"sablewick::client", Level::Error, "sablewick::api", false},
      {"info,vantorel::web=off", Level::Error, "vantorel::web::admin", false},
      {"info,vantorel::web=off", Level::Info, "vantorel", true},
      {"vantorel::web=debug,vantorel=warn", Level::Debug, "vantorel::web", true},
      {"vantorel::web=debug,vantorel=warn", Level::Info, "vantorel::db", false},
      {"vantorel=debug,vantorel=error", Level::Warn, "vantorel", false},  // the later one wins
      {",,vantorel=INFO,,", Level::Info, "vantorel", true},
      {"vantorel[span{a=1}]=trace", Level::Error, "vantorel", false},  // this program has no spans
      {"off", Level::Error, "vantorel", false},
  };
  for (const auto& c : cases) {
    auto filter = Filter::parse(c.filter_text);
    ASSERT_TRUE(filter) << c.filter_text;
    EXPECT_EQ(filter->allows(c.level, c.target), c.allowed) << c.filter_text << " / " << c.target;
  }
}

TEST(LogFilter, EmptyValueLetsNothingThrough) {
  for (const char* filter_text : {"", ",", ",,,"}) {
    auto filter = Filter::parse(filter_text);
    ASSERT_TRUE(filter) << filter_text;
    EXPECT_FALSE(filter->allows(Level::Error, "vantorel")) << filter_text;
  }
}

TEST(LogFilter, AnyInvalidPieceRejectsTheWholeValue) {
  for (const char* filter_text : {"vantorel=info,vantorel=verbose", "=info", "vantorel=", "van torel",
                           "vantorel[span", "a=b=c"})
    EXPECT_FALSE(Filter::parse(filter_text)) << filter_text;
}

TEST(LogLine, LayoutWithAndWithoutColour) {
  using namespace std::chrono;
  EXPECT_EQ(sablewick::log::format_line(kTime, Level::Info, "vantorel", "starting vantorel on stdio",
                                        {{"instance", "https://x/"}}, false),
            "2024-03-05T07:08:09.000042Z  INFO vantorel: starting vantorel on stdio "
            "instance=https://x/\n");
  EXPECT_EQ(sablewick::log::format_line(kTime, Level::Error, "a::b", "m", {}, false),
            "2024-03-05T07:08:09.000042Z ERROR a::b: m\n");
  // Before 1970 the fraction still counts up from the second before.
  EXPECT_EQ(sablewick::log::format_line(sys_days(year(1970) / 1 / 1) - microseconds(1), Level::Info,
                                        "a", "m", {}, false),
            "1969-12-31T23:59:59.999999Z  INFO a: m\n");
  const std::string coloured =
      sablewick::log::format_line(kTime, Level::Warn, "vantorel", "m", {{"k", "v"}}, true);
  EXPECT_EQ(coloured,
            "\x1b[2m2024-03-05T07:08:09.000042Z\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mvantorel\x1b[0m"
            "\x1b[2m:\x1b[0m m \x1b[3mk\x1b[0m\x1b[2m=\x1b[0mv\n");
}

// What callers pass as a message or a field value (a tool name, Hub's or the tracker's answer)
// stays on its one line and cannot pass for the logger's own escapes or colour codes. A value
// without control bytes, backslashes or broken UTF-8 is written as it is.
TEST(LogLine, ControlBytesInMessagesAndValuesAreEscaped) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text: caf\xC3\xA9, \xE6\x97\xA5 and \"quotes\"",
       "plain text: caf\xC3\xA9, \xE6\x97\xA5 and \"quotes\""},
      {"a\nb\r\nc", "a\\nb\\r\\nc"},
      {"\n2024-03-05T07:08:09.000042Z ERROR vantorel: forged",
       "\\n2024-03-05T07:08:09.000042Z ERROR vantorel: forged"},
      {"\ttab", "\\ttab"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {std::string("nul\0\x07\x1f\x7f", 7), "nul\\x00\\x07\\x1f\\x7f"},
      {"c1 \xC2\x9B[2J", "c1 \\xc2\\x9b[2J"},
      // A backslash is doubled, so that an escape in the line always stands for a byte.
      {"C:\\dir \\n", "C:\\\\dir \\\\n"},
      {"bad \xFF\xC3 utf8 \xE2\x82", "bad \\xff\\xc3 utf8 \\xe2\\x82"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sablewick::log::format_line(kTime, Level::Info, "a", c.in, {{"k", c.in}}, false),
              "2024-03-05T07:08:09.000042Z  INFO a: " + c.out + " k=" + c.out + "\n")
        << c.out;
  }
  // The logger's own colour codes stay; the value's escape does not reach the terminal.
  EXPECT_EQ(sablewick::log::format_line(kTime, Level::Warn, "a", "m\x1b[2J", {{"k", "\x1b]0;x\x07"}}, true),
            "\x1b[2m2024-03-05T07:08:09.000042Z\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2ma\x1b[0m"
            "\x1b[2m:\x1b[0m m\\x1b[2J \x1b[3mk\x1b[0m\x1b[2m=\x1b[0m\\x1b]0;x\\x07\n");
}

// A message or value longer than the quoting limit keeps only its start, marked with its whole
// length, so one event cannot write megabytes; the cut never splits a character or an escape.
TEST(LogLine, LongMessagesAndValuesAreCut) {
  const std::size_t limit = sablewick::text::kQuoteLimit;
  const std::string huge = std::string(limit - 1, 'x') + "\xC3\xA9" + std::string(4 * 1024 * 1024, '\n');
  const std::string cut =
      std::string(limit - 1, 'x') + "\xE2\x80\xA6[cut, " + std::to_string(huge.size()) + " bytes]";
  EXPECT_EQ(sablewick::log::format_line(kTime, Level::Error, "a", huge, {{"error", huge}}, false),
            "2024-03-05T07:08:09.000042Z ERROR a: " + cut + " error=" + cut + "\n");
  // At the limit nothing is cut; escapes come after the cut and are written whole.
  const std::string at_limit = std::string(limit - 1, 'x') + "\n";
  EXPECT_EQ(sablewick::log::format_line(kTime, Level::Error, "a", "m", {{"error", at_limit}}, false),
            "2024-03-05T07:08:09.000042Z ERROR a: m error=" + std::string(limit - 1, 'x') + "\\n\n");
}

}  // namespace
