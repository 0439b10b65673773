/*
 * Tests the api helpers on their own, each with a table of cases: percent-encoding of query
 * values, HTML detection from a content type or a body start, millisecond-to-date formatting, the
 * fullName lookup, the bad-date message and VcsProcessor parsing. Every failing row streams its
 * input into the failure text, so the report names the case. A member-wise equality for
 * VcsProcessor is defined first so that whole parsed records can be compared in one EXPECT_EQ.
 */
#include "sablewick/helpers.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <tuple>

namespace api = sablewick::api;

namespace sablewick::api {
// Declared in sablewick::api so that argument-dependent lookup finds it from inside EXPECT_EQ;
// only the members listed in the std::tie take part in the comparison.
bool operator==(const VcsProcessor& a, const VcsProcessor& b) {
  const auto t = [](const VcsProcessor& p) {
    return std::tie(p.id, p.type, p.enabled, p.path, p.branchSpecification, p.committers, p.serverUrl, p.serverId);
  };
  return t(a) == t(b);
}
}  // namespace sablewick::api

TEST(PercentEncode, EncodesEveryByteOutsideTheUnreservedSet) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"PRJ-12", "PRJ-12"},
      {"Az09-._~", "Az09-._~"},
      {"a b", "a%20b"},
      {"\xC3\xA9", "%C3%A9"},
      {"a/b?c", "a%2Fb%3Fc"},
      {"100%", "100%25"},
      {"$type", "%24type"},
      {"+&=#", "%2B%26%3D%23"},
      {std::string("\0\x7F", 2), "%00%7F"},
      {"project: X #Unresolved", "project%3A%20X%20%23Unresolved"},
  };
  for (const auto& c : cases) {
    const auto e = api::percent_encode_query_value(c.in);
    EXPECT_EQ(e.view(), c.out) << c.in;
    // borrowed() must be true exactly when nothing was escaped: "PRJ-12" comes back as a view of
    // the input, while "a b" needs a new string.
    EXPECT_EQ(e.borrowed(), c.in == c.out) << c.in;
  }
}

// Comparing data pointers rather than contents shows that the unchanged input is viewed in place,
// not copied.
TEST(PercentEncode, ReturnsTheInputItselfWhenNothingNeedsEncoding) {
  const std::string id = "ABC-123";
  const auto e = api::percent_encode_query_value(id);
  EXPECT_EQ(e.view().data(), id.data());
}

// A given content type alone decides: text/html wins over a "%PDF" body, and octet-stream loses to
// an "<html>" body. Leading white space and letter case are ignored, and an all-blank type still
// counts as given, so the body is not consulted.
TEST(LooksLikeHtml, WithAContentTypeOnlyThatCounts) {
  struct Case {
    std::string ct, body;
    bool html;
  } cases[] = {
      {"  Text/HTML; charset=utf-8", "", true},
      {"text/html", "%PDF-1.7", true},
      {"\xE3\x80\x80text/html", "", true},  // ideographic space is white space
      {"application/xhtml+xml", "<html>", false},
      {"application/octet-stream", "<!DOCTYPE html><html>", false},
      {"", "<html>", false},
      {"   ", "<html>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(api::looks_like_html(c.ct, c.body), c.html) << c.ct;
}

// With no content type, only a short prefix of the body is examined. After leading white space it
// must start with a doctype or html tag, case-insensitively, and "<!doctypehtml>" or a truncated
// "<htm" does not count. Even 63 spaces push the tag too far, and any other leading byte defeats
// it.
TEST(LooksLikeHtml, WithoutAContentTypeTheBodyStartDecides) {
  struct Case {
    std::string body;
    bool html;
  } cases[] = {
      {"\n  <!DOCTYPE HTML PUBLIC>", true},
      {"<HTML lang=\"en\">", true},
      {"<!doctypehtml>", false},
      {"<htm", false},
      {std::string(64, ' ') + "<html>", false},
      {std::string(63, ' ') + "<html>", false},
      {"%PDF-1.7\n", false},
      {"\x89PNG\r\n\x1A\n", false},
      {"", false},
      {"\xFF<html>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(api::looks_like_html(std::nullopt, c.body), c.html) << c.body;
}

// A day is 86,400,000 ms, so 86,399,999 is still 1970-01-01. -1 gives 1969-12-31, so division
// rounds down rather than toward zero. Year 0 prints as "0000" and the year before it as "-0001".
// The range runs from -9999-01-01 to 9999-12-31 inclusive, and one millisecond past either end, or
// either int64 extreme, gives nullopt.
TEST(FormatMillisAsDate, ProlepticGregorianWithExactRangeEnds) {
  struct Case {
    std::int64_t ms;
    std::optional<std::string> date;
  } cases[] = {
      {0, "1970-01-01"},
      {86'399'999, "1970-01-01"},
      {-1, "1969-12-31"},
      {951'782'400'000, "2000-02-29"},
      {-62'135'596'800'000, "0001-01-01"},
      {-62'135'596'800'001, "0000-12-31"},
      {-61'851'600'000'001, "0009-12-31"},  // year 9 keeps its leading zeros
      {-62'167'219'200'001, "-0001-12-31"},
      {253'402'300'799'999, "9999-12-31"},
      {253'402'300'800'000, std::nullopt},
      {-377'705'116'800'000, "-9999-01-01"},
      {-377'705'116'800'001, std::nullopt},
      {INT64_MIN, std::nullopt},
      {INT64_MAX, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(api::format_millis_as_date(c.ms), c.date) << c.ms;
}

// The key must match "fullName" exactly, including case. The result points to the member whatever
// its JSON type, null included, and is nullptr only when the key is absent.
TEST(GetFullName, ExactMemberOfAnyType) {
  const auto v = boost::json::parse(R"({"login":"a","fullName":null})").as_object();
  ASSERT_NE(api::get_full_name(v), nullptr);
  EXPECT_TRUE(api::get_full_name(v)->is_null());
  EXPECT_EQ(api::get_full_name(boost::json::parse(R"({"fullname":"x"})").as_object()), nullptr);
  EXPECT_EQ(api::get_full_name(boost::json::object{}), nullptr);
  EXPECT_EQ(*api::get_full_name(boost::json::parse(R"({"fullName":"Ann"})").as_object()), "Ann");
}

// The input is quoted between backticks untrimmed, so its leading space survives.
TEST(BadDateError, KeepsTheInputAsGiven) {
  EXPECT_EQ(api::bad_date_error(" 2024-1-1").message(), "expected YYYY-MM-DD, got ` 2024-1-1`");
}

// A member is taken only when it has the expected JSON type, and anything else leaves the default.
// For example, id 7 and enabled "true" give "" and false, while server.url is still read. A
// non-object server, a null root and an array root all yield an all-default record.
TEST(ParseVcsProcessor, MembersOfTheWrongTypeBecomeEmpty) {
  struct Case {
    std::string json;
    api::VcsProcessor want;
  } cases[] = {
      {R"({"id":"1-2","$type":"GitHubProcessor","enabled":true,"path":"org/repo",
           "branchSpecification":"+:refs/heads/*","committers":"devs",
           "server":{"url":"https://github.com","id":"9-1","$type":"GitHubServer"}})",
       {"1-2", "GitHubProcessor", true, "org/repo", "+:refs/heads/*", "devs", "https://github.com", "9-1"}},
      {R"({"id":7,"enabled":"true","server":{"url":"https://git.example"}})",
       {"", "", false, "", "", "", "https://git.example", ""}},
      {R"({"path":null,"server":"x","committers":["a"]})", {}},
      {"null", {}},
      {R"([{"id":"1"}])", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(api::parse_vcs_processor(boost::json::parse(c.json)), c.want) << c.json;
}
