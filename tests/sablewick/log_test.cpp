#include "sablewick/log.hpp"

#include <gtest/gtest.h>

namespace {

using sablewick::log::Filter;
using sablewick::log::Level;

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
  const auto t = sys_days(year(2024) / 3 / 5) + hours(7) + minutes(8) + seconds(9) + microseconds(42);
  EXPECT_EQ(sablewick::log::format_line(t, Level::Info, "vantorel", "starting vantorel on stdio",
                                        {{"instance", "https://x/"}}, false),
            "2024-03-05T07:08:09.000042Z  INFO vantorel: starting vantorel on stdio "
            "instance=https://x/\n");
  EXPECT_EQ(sablewick::log::format_line(t, Level::Error, "a::b", "m", {}, false),
            "2024-03-05T07:08:09.000042Z ERROR a::b: m\n");
  // Before 1970 the fraction still counts up from the second before.
  EXPECT_EQ(sablewick::log::format_line(sys_days(year(1970) / 1 / 1) - microseconds(1), Level::Info,
                                        "a", "m", {}, false),
            "1969-12-31T23:59:59.999999Z  INFO a: m\n");
  const std::string coloured =
      sablewick::log::format_line(t, Level::Warn, "vantorel", "m", {{"k", "v"}}, true);
  EXPECT_EQ(coloured,
            "\x1b[2m2024-03-05T07:08:09.000042Z\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mvantorel\x1b[0m"
            "\x1b[2m:\x1b[0m m \x1b[3mk\x1b[0m\x1b[2m=\x1b[0mv\n");
}

}  // namespace
