// The request-free parts of the REST operations: date values, field types, the upload form.
#include "api_formats.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace detail = sablewick::api::detail;

// Each case pairs a date with its milliseconds since 1970-01-01 at midnight UTC. One day is
// 86,400,000 ms, so 1969-12-31 gives -86,400,000, and 2024-01-01, which is 19,723 days after the
// epoch, gives 1,704,067,200,000. The cases span years -9999 to 9999. They include a leap day in a
// year divisible by 4, a leap day in a year divisible by 400, a leading plus sign and year zero.
TEST(DateTextToEpochMillis, AcceptsRealDatesOverTheWholeRange) {
  struct Case {
    const char* text;
    std::int64_t millis;
  } cases[] = {
      {"1970-01-01", 0},
      {"1969-12-31", -86'400'000},
      {"2024-01-01", 1'704'067'200'000},
      {"2024-02-29", 1'709'164'800'000},
      {"2000-02-29", 951'782'400'000},
      {"+2024-01-01", 1'704'067'200'000},
      {"0000-01-01", -62'167'219'200'000},
      {"-0001-12-31", -62'167'305'600'000},
      {"-9999-01-01", -377'705'116'800'000},
      {"9999-12-31", 253'402'214'400'000},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::date_text_to_epoch_millis(c.text), c.millis) << c.text;
}

// Each of these texts gives nullopt. The list covers surrounding spaces, a one-digit month or day,
// a time part, and days that do not exist, such as 1900-02-29 (divisible by 100 but not by 400) or
// April 31. It also covers a five-digit year, a doubled sign, slashes, full-width digits and a
// three-digit signed year.
TEST(DateTextToEpochMillis, RefusesEverythingElse) {
  for (const char* text : {"", " 2024-01-01", "2024-01-01 ", "2024-1-01", "2024-01-1", "2024-01-01T00:00",
                           "2023-02-29", "1900-02-29", "2024-13-01", "2024-00-10", "2024-04-31", "2024-01-00",
                           "10000-01-01", "+-2024-01-01", "2024/01/01", "２０２４-01-01", "-202-01-01"}) {
    EXPECT_EQ(detail::date_text_to_epoch_millis(text), std::nullopt) << text;
  }
}

// Only a name that ends exactly in ProjectCustomField is converted, by replacing that ending with
// IssueCustomField. A name already in issue form, or with text after the ending, gives nullopt.
TEST(IssueFieldTypeFor, SwapsTheProjectEndingForTheIssueOne) {
  EXPECT_EQ(detail::issue_field_type_for("DateProjectCustomField"), "DateIssueCustomField");
  EXPECT_EQ(detail::issue_field_type_for("SimpleProjectCustomField"), "SimpleIssueCustomField");
  EXPECT_EQ(detail::issue_field_type_for("ProjectCustomField"), "IssueCustomField");
  EXPECT_EQ(detail::issue_field_type_for("DateIssueCustomField"), std::nullopt);
  EXPECT_EQ(detail::issue_field_type_for("ProjectCustomFieldX"), std::nullopt);
}

// The split is at the last hyphen, so a short name can itself contain hyphens. No hyphen, or
// nothing before it, gives nullopt.
TEST(ProjectShortNameOf, TakesWhatStandsBeforeTheLastHyphen) {
  EXPECT_EQ(detail::project_short_name_of("PROJ-12"), "PROJ");
  EXPECT_EQ(detail::project_short_name_of("MY-PROJ-12"), "MY-PROJ");
  EXPECT_EQ(detail::project_short_name_of("2-17"), "2");
  EXPECT_EQ(detail::project_short_name_of("PROJ12"), std::nullopt);
  EXPECT_EQ(detail::project_short_name_of("-12"), std::nullopt);
}

// The frame holds only the head and tail that surround the file bytes. The boundary is read back
// from the Content-Type so that both parts can be checked against it.
TEST(SingleFileFrame, FramesTheFileAsOnePartWithoutContentType) {
  const auto frame = detail::single_file_frame("report 1.pdf");
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_EQ(frame.content_type.rfind(prefix, 0), 0u);
  const std::string boundary = frame.content_type.substr(prefix.size());
  ASSERT_GE(boundary.size(), 16u);
  EXPECT_EQ(frame.head, "--" + boundary +
                            "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"report 1.pdf\"\r\n"
                            "\r\n");
  EXPECT_EQ(frame.tail, "\r\n--" + boundary + "--\r\n");
  // A fresh boundary for every form.
  EXPECT_NE(detail::single_file_frame("x").content_type, frame.content_type);
}

// The quote, CR and LF become %22, %0D and %0A. This way the name can neither close the quoted
// parameter nor start a new header line.
TEST(SingleFileFrame, EscapesWhatWouldBreakTheFilenameParameter) {
  const auto frame = detail::single_file_frame("a\"b\r\nc.txt");
  EXPECT_NE(frame.head.find("filename=\"a%22b%0D%0Ac.txt\"\r\n"), std::string::npos) << frame.head;
}

// A trailing slash or a trailing dot component is dropped before the last component is taken. A
// root, an empty path, a lone dot, a dot-dot result, or a name that is not valid UTF-8 gives
// nullopt.
TEST(UploadFileName, TakesTheLastComponent) {
  struct Case {
    const char* path;
    std::optional<std::string> name;
  } cases[] = {
      {"/tmp/up/report.pdf", "report.pdf"},
      {"report.pdf", "report.pdf"},
      {"/tmp/up/dir/", "dir"},
      {"/tmp/up/dir/.", "dir"},
      {"/tmp/caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
      {"/", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"/tmp/..", std::nullopt},
      {"/tmp/bad\xFF.txt", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::upload_file_name(c.path), c.name) << c.path;
}
