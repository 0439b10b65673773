// Writing a date into a date custom field, with the type lookup after a 400.
#include "api_fixture.hpp"

namespace api = sablewick::api;
using vtr::test::ApiTest;
using vtr::test::Response;
using vtr::test::Sent;

namespace {

// The issue id "MY-PROJ-7" needs no encoding, and the answer asks back only idReadable and the
// custom fields.
const std::string kUpdate = "/api/issues/MY-PROJ-7?fields=idReadable,customFields(name,value)";
const std::string kProjects =
    "/api/admin/"
    "projects?fields=id,shortName,name,description,archived,leader(id,login,fullName,email,banned)";
// The project id "0 1" from the listing below appears here percent-encoded as 0%201.
const std::string kFieldSettings = "/api/admin/projects/0%201/customFields?fields=$type,field(name)";

// Builds the update body with the field name fixed to "Due date"; millis is spliced in as raw
// JSON.
std::string body(std::string_view type, std::string_view millis) {
  return R"({"customFields":[{"name":"Due date","$type":")" + std::string(type) + R"(","value":)" +
         std::string(millis) + "}]}";
}

}  // namespace

// A date is sent as whole days from 1970-01-01 times 86400000: 2024-01-01 is day 19723, giving
// 1704067200000, and 1969-12-31 is day -1, giving -86400000; a leading '+' is accepted, and so are
// year 0 and negative years.
TEST_F(ApiTest, DatesAreSentAsMillisecondsOfMidnightUtc) {
  srv.on("POST", kUpdate, Response::json(200, "{}"));
  struct Case {
    const char* date;
    const char* millis;
  } cases[] = {
      {"1970-01-01", "0"},
      {"1969-12-31", "-86400000"},
      {"2024-02-29", "1709164800000"},
      {"+2024-01-01", "1704067200000"},
      {"0000-01-01", "-62167219200000"},
      {"-9999-01-01", "-377705116800000"},
      {"9999-12-31", "253402214400000"},
  };
  for (const auto& c : cases) {
    srv.clear_requests();
    auto r = run(api::set_issue_date_field(client(), "MY-PROJ-7", "Due date", c.date));
    ASSERT_TRUE(r) << error_text(r);
    expect_sent({{"POST", kUpdate, body("DateIssueCustomField", c.millis)}});
  }
}

// Surrounding spaces, one-digit months, a time part, 2023-02-29, month 13, April 31 and five-digit
// years are all refused, and no request is made for any of them.
TEST_F(ApiTest, DatesThatAreNotCalendarDatesSendNothing) {
  for (const char* date : {"", " 2024-01-01", "2024-01-01 ", "2024-1-01", "2024-01-01T10:00", "2023-02-29",
                           "2024-13-01", "2024-04-31", "10000-01-01", "01.02.2024"}) {
    auto r = run(api::set_issue_date_field(client(), "X-1", "Due date", date));
    ASSERT_FALSE(r) << date;
    EXPECT_EQ(r.error().display(), "expected YYYY-MM-DD, got `" + std::string(date) + "`");
  }
  EXPECT_EQ(srv.request_count(), 0u);
}

// After a 400 the field's type is looked up in the project's field settings; the outcome is
// the second update's, or the first refusal when no other type can be derived.
TEST_F(ApiTest, ARefusedDateUpdateIsRetriedWithTheProjectsFieldType) {
  // The prefix before the last hyphen of "MY-PROJ-7" must equal a shortName exactly; "my-proj"
  // differs only in case and does not match.
  const std::string projects = R"([{"id":"0 1","shortName":"MY-PROJ"},{"id":"9","shortName":"my-proj"}])";
  const Response refused = Response::text(400, "wrong type");
  struct Case {
    const char* name;
    std::string issue_id;
    std::optional<std::string> projects;        // none: the listing is not requested
    std::optional<std::string> field_settings;  // none: not requested
    std::vector<Response> updates;
    std::optional<std::string> second_type;  // the type of a second update, if one is sent
    std::string error;                       // empty: success
  } cases[] = {
      {"derived type accepted",
       "MY-PROJ-7",
       projects,
       R"([{"$type":"EnumProjectCustomField","field":{"name":"Due"}},{"$type":"SimpleProjectCustomField","field":{"name":"Due date"}}])",
       {refused, Response::json(200, "{}")},
       "SimpleIssueCustomField",
       ""},
      {"derived type refused again",
       "MY-PROJ-7",
       projects,
       R"([{"$type":"PeriodProjectCustomField","field":{"name":"Due date"}}])",
       {refused, Response::text(400, "still wrong")},
       "PeriodIssueCustomField",
       "HTTP 400 from {update}: still wrong"},
      {"first entry of the name decides",
       "MY-PROJ-7",
       projects,
       R"([{"$type":"Odd","field":{"name":"Due date"}},{"$type":"SimpleProjectCustomField","field":{"name":"Due date"}}])",
       {refused},
       std::nullopt,
       "HTTP 400 from {update}: wrong type"},
      {"same type as the first attempt",
       "MY-PROJ-7",
       projects,
       R"([{"$type":"DateProjectCustomField","field":{"name":"Due date"}}])",
       {refused},
       std::nullopt,
       "HTTP 400 from {update}: wrong type"},
      {"field not listed",
       "MY-PROJ-7",
       projects,
       R"([{"$type":"DateProjectCustomField","field":{"name":"due date"}},{"field":null}])",
       {refused},
       std::nullopt,
       "HTTP 400 from {update}: wrong type"},
      {"settings not an array",
       "MY-PROJ-7",
       projects,
       R"({"$type":"x"})",
       {refused},
       std::nullopt,
       "HTTP 400 from {update}: wrong type"},
      {"project unknown",
       "OTHER-7",
       projects,
       std::nullopt,
       {refused},
       std::nullopt,
       "HTTP 400 from {update}: wrong type"},
      {"no hyphen",
       "PROJ7",
       std::nullopt,
       std::nullopt,
       {refused},
       std::nullopt,
       "HTTP 400 from {update}: wrong type"},
      {"hyphen first",
       "-7",
       std::nullopt,
       std::nullopt,
       {refused},
       std::nullopt,
       "HTTP 400 from {update}: wrong type"},
      {"other status",
       "MY-PROJ-7",
       std::nullopt,
       std::nullopt,
       {Response::text(404, "gone")},
       std::nullopt,
       "HTTP 404 from {update}: gone"},
  };
  // SCOPED_TRACE tags every failure inside this iteration with the case name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    srv.clear_requests();
    // The target is built with the same encoder as the id in the request path, so "MY-PROJ-7" and
    // "OTHER-7" come out as written.
    const std::string update = "/api/issues/" + api::percent_encode_query_value(c.issue_id).str() +
                               "?fields=idReadable,customFields(name,value)";
    // The answers are given out in order, one per POST: the refusal first, then the answer to any
    // retry.
    srv.on("POST", update, c.updates);
    // Both lookups are answered in every case; expect_sent shows whether they were actually asked
    // for.
    srv.on("GET", kProjects, Response::json(200, c.projects.value_or("[]")));
    srv.on("GET", kFieldSettings, Response::json(200, c.field_settings.value_or("[]")));

    auto r = run(api::set_issue_date_field(client(), c.issue_id, "Due date", "2024-01-01"));
    std::string error = c.error;
    // 8 is the length of "{update}", which is replaced with the full URL of this case's target.
    if (auto at = error.find("{update}"); at != std::string::npos) error.replace(at, 8, url(update));
    EXPECT_EQ(r ? std::string() : r.error().display(), error);

    // The first attempt always uses DateIssueCustomField; only the first settings entry named
    // exactly "Due date" is used, a name like "SimpleProjectCustomField" becomes
    // "SimpleIssueCustomField", and no retry follows when that gives no other type.
    std::vector<Sent> sent{{"POST", update, body("DateIssueCustomField", "1704067200000")}};
    if (c.projects) sent.push_back({"GET", kProjects});
    if (c.field_settings) sent.push_back({"GET", kFieldSettings});
    if (c.second_type) sent.push_back({"POST", update, body(*c.second_type, "1704067200000")});
    expect_sent(sent);
  }
}

// The keys come out as name, $type and value, and a negative millisecond count is passed through
// as given.
TEST(CustomFieldUpdateBody, NamesFieldTypeAndValueInOrder) {
  EXPECT_EQ(
      sablewick::json::to_compact(api::custom_field_update_body("Start date", "DateIssueCustomField", -1)),
      R"({"customFields":[{"name":"Start date","$type":"DateIssueCustomField","value":-1}]})");
}
