// link_issues, unlink_issues, list_link_types and list_issue_links over stdio.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/tool_session.hpp"

namespace {

using namespace vtr::test;

// The query suffix of the links lookup. link_issues, unlink_issues and list_issue_links each start
// with this GET, so the expected request lists begin with it.
const std::string kLinkFields =
    "/links?fields=id,direction,linkType(name,localizedName,sourceToTarget,targetToSource,directed),"
    "issues(idReadable,summary)";

// The link entries of P-1: dependencies both ways, a subtask entry without issues, and a
// relation whose type has no inward verb.
const char* kEntries = R"([
  {"id":"e-out","direction":"OUTWARD","linkType":{"name":"Depend","sourceToTarget":"depends on",
   "targetToSource":"is required for","directed":true},"issues":[{"idReadable":"P-2","summary":"Two"}]},
  {"id":"e-in","direction":"INWARD","linkType":{"name":"Depend","sourceToTarget":"depends on",
   "targetToSource":"is required for","directed":true},"issues":[{"idReadable":"P-3"},{"idReadable":"P-4"}]},
  {"id":"e-sub","direction":"OUTWARD","linkType":{"name":"Subtask","localizedName":"Sous-tâche",
   "sourceToTarget":"parent for","targetToSource":"subtask of","directed":true},"issues":[]},
  {"id":"e-rel","linkType":{"name":"Relates","sourceToTarget":"relates to","directed":false},
   "issues":[{"idReadable":"P-5"}]},
  {"id":"e-odd","direction":"inward","linkType":{"name":"Duplicate","sourceToTarget":"duplicates",
   "targetToSource":"is duplicated by"},"issues":[{"idReadable":"P-6"}]},
  {"id":"e-noverb","direction":"INWARD","linkType":{"name":"Relates","sourceToTarget":"relates to"},
   "issues":[{"idReadable":"P-7"}]}
])";

// Each test gets a fresh fake tracker and session. SetUp routes only the P-1 links lookup, so
// other paths answer 404 unless a test routes them, and the P-404 case relies on this.
class LinkTools : public ::testing::Test {
 protected:
  void SetUp() override { tracker.on("GET", "/api/issues/P-1" + kLinkFields, Response::json(200, kEntries)); }

  FakeServer tracker;
  // Declared after tracker because members are built in declaration order, and the session is
  // built from the already constructed fake.
  ToolSession tools{tracker};
};

// Expected success text of link_issues and unlink_issues, pretty-printed with two-space indents.
// Its link_type echoes the argument as given, so ack("  Depends ON ", ...) keeps both spaces and
// the capitals.
std::string ack(const std::string& link_type, const std::string& target) {
  return "{\n  \"ok\": true,\n  \"issue_id\": \"P-1\",\n  \"link_type\": \"" + link_type +
         "\",\n  \"target_issue_id\": \"" + target + "\"\n}";
}

TEST_F(LinkTools, LinkAddsTheTargetToTheEntryTheVerbNames) {
  struct Case {
    const char* link_type;
    const char* entry;
  };
  // Each verb must resolve to the entry whose id appears in the POST path. e-out's type also
  // carries "is required for", yet the INWARD entry e-in is the one chosen.
  const Case cases[] = {
      {"depends on", "e-out"},       {"  Depends ON ", "e-out"},  // trimmed, ASCII case ignored
      {"is required for", "e-in"},  // the inward entry's own verb wins over either verb
      {"parent for", "e-sub"},      // either verb of an entry's type
      {"subtask of", "e-sub"},       {"relates", "e-rel"},  // a type name, in any case
      {"Sous-tâche", "e-sub"},                              // the localized name
      {"is duplicated by", "e-odd"},  // "inward" is not INWARD: only the second pass finds it
  };
  // A catch-all POST route lets each case's add request succeed whatever entry ends up in its
  // path. The path itself is then checked from the recorded requests.
  tracker.on("POST", "*", Response::json(200, R"({"id":"x"})"));
  for (const auto& c : cases) {
    // Cleared per case so the recorded requests hold only this case's links lookup and its POST.
    tracker.clear_requests();
    const std::string arguments =
        R"({"issue_id":"P-1","link_type":")" + std::string(c.link_type) + R"(","target_issue_id":"Q 9/1"})";
    const ToolAnswer a = tools.call("link_issues", arguments);
    ASSERT_TRUE(a.ok()) << c.link_type << a;
    EXPECT_EQ(*a.text, ack(c.link_type, "Q 9/1"));
    const auto requests = tracker.requests();
    ASSERT_EQ(requests.size(), 2u) << c.link_type;
    // requests[0] is the links lookup and requests[1] adds the target to the matched entry's
    // issues collection.
    EXPECT_EQ(requests[1].method + " " + requests[1].target,
              "POST /api/issues/P-1/links/" + std::string(c.entry) + "/issues")
        << c.link_type;
    // The target goes in the body unchanged.
    EXPECT_EQ(requests[1].body, R"({"idReadable":"Q 9/1"})");
  }
}

TEST_F(LinkTools, UnlinkDeletesTheTargetFromTheEntry) {
  // The target id is percent-encoded in the DELETE path, with the space as %20 and the slash as
  // %2F. link_issues instead sends it raw in a JSON body.
  const std::string target = "/api/issues/P-1/links/e-in/issues/Q%209%2F1";
  tracker.on("DELETE", target, Response(200));
  const ToolAnswer a = tools.call(
      "unlink_issues", R"({"issue_id":"P-1","link_type":"IS REQUIRED FOR","target_issue_id":"Q 9/1"})");
  ASSERT_TRUE(a.ok()) << a;
  EXPECT_EQ(*a.text, ack("IS REQUIRED FOR", "Q 9/1"));
  // Exactly two requests are sent, and the all-capitals verb still resolves to e-in.
  EXPECT_EQ(received(tracker),
            (std::vector<std::string>{"GET /api/issues/P-1" + kLinkFields, "DELETE " + target}));
  EXPECT_EQ(tracker.requests().at(1).body, "");
}

TEST_F(LinkTools, AnUnknownVerbListsTheIssuesVerbsAndSendsNothingMore) {
  // Both tools share the lookup and the same failure when no verb matches.
  for (const char* tool : {"link_issues", "unlink_issues"}) {
    tracker.clear_requests();
    const ToolAnswer a =
        tools.call(tool, R"({"issue_id":"P-1","link_type":" blocks ","target_issue_id":"P-9"})");
    EXPECT_EQ(a.code, -32603) << tool;
    // The verbs come from both directions of every entry's type, deduplicated and sorted. "relates
    // to" from e-rel and e-noverb appears once, and type or localized names are not offered. The
    // argument is quoted untrimmed.
    EXPECT_EQ(a.message,
              "link type ' blocks ' not found; available verbs: depends on, duplicates, "
              "is duplicated by, is required for, parent for, relates to, subtask of")
        << tool;
    // Only the links GET was sent: a failed match stops before any POST or DELETE.
    EXPECT_EQ(tracker.request_count(), 1u) << tool;
  }
  tracker.on("GET", "/api/issues/P-0" + kLinkFields, Response::json(200, "[]"));
  const ToolAnswer none =
      tools.call("link_issues", R"({"issue_id":"P-0","link_type":"x","target_issue_id":"P-9"})");
  // An issue without entries shows (none) instead of an empty list.
  EXPECT_EQ(none.message, "link type 'x' not found; available verbs: (none)");
}

TEST_F(LinkTools, TrackerFailuresOfTheLinkToolsShowTheirText) {
  // A non-2xx answer becomes -32603 carrying the status, the full URL and the response body
  // verbatim.
  tracker.on("POST", "/api/issues/P-1/links/e-out/issues", Response::json(400, R"({"error":"bad"})"));
  ToolAnswer a =
      tools.call("link_issues", R"({"issue_id":"P-1","link_type":"depends on","target_issue_id":"P-9"})");
  EXPECT_EQ(a.code, -32603);
  EXPECT_EQ(a.message,
            "HTTP 400 from " + tracker.url() + R"(/api/issues/P-1/links/e-out/issues: {"error":"bad"})");

  // This entry cannot be decoded as a link entry, so the lookup itself fails.
  tracker.on("GET", "/api/issues/P-8" + kLinkFields, Response::json(200, R"([{"id":7}])"));
  a = tools.call("unlink_issues", R"({"issue_id":"P-8","link_type":"depends on","target_issue_id":"P-9"})");
  EXPECT_EQ(a.code, -32603);
  EXPECT_EQ(
      a.message.rfind("decode response from " + tracker.url() + "/api/issues/P-8" + kLinkFields + ": ", 0),
      0u)
      << a.message;
  // The failed decode stops unlink_issues before any DELETE.
  EXPECT_EQ(tracker.requests().back().method, "GET");
}

TEST_F(LinkTools, LinkTypesAreListedWithTheirVerbs) {
  const std::string target =
      "/api/issueLinkTypes?fields=name,localizedName,sourceToTarget,targetToSource,directed";
  // The raw types include a null localizedName, an extra id member, and a Subtask type with no
  // directed member.
  tracker.on("GET", target, Response::json(200, R"([
    {"name":"Depend","localizedName":null,"sourceToTarget":"depends on","targetToSource":"is required for",
     "directed":true,"id":"1"},
    {"name":"Relates","sourceToTarget":"relates to","targetToSource":"relates to","directed":false},
    {"name":"Subtask","localizedName":"Sous-tâche","sourceToTarget":"parent for","targetToSource":"subtask of"}])"));
  // Arguments the tool does not use are ignored.
  const ToolAnswer a = tools.call("list_link_types", R"({"unused":1})");
  ASSERT_TRUE(a.ok()) << a;
  // Members come out in a fixed order. The null localizedName and the id are dropped, and
  // Subtask's missing directed reads as false.
  EXPECT_EQ(*a.text, R"([
  {
    "name": "Depend",
    "sourceToTarget": "depends on",
    "targetToSource": "is required for",
    "directed": true
  },
  {
    "name": "Relates",
    "sourceToTarget": "relates to",
    "targetToSource": "relates to",
    "directed": false
  },
  {
    "name": "Subtask",
    "localizedName": "Sous-tâche",
    "sourceToTarget": "parent for",
    "targetToSource": "subtask of",
    "directed": false
  }
])");
  EXPECT_EQ(received(tracker), std::vector<std::string>{"GET " + target});

  // Registering the same route again makes the later answer the one served. Valid JSON followed by
  // junk is refused as a whole.
  tracker.on("GET", target, Response::json(200, "[] x"));
  const ToolAnswer bad = tools.call("list_link_types", "{}");
  EXPECT_EQ(bad.code, -32603);
  EXPECT_EQ(bad.message.rfind("decode response from " + tracker.url() + target + ": trailing characters", 0),
            0u)
      << bad.message;
}

TEST_F(LinkTools, IssueLinksAreSummarisedPerEntryWithIssues) {
  const ToolAnswer a = tools.call("list_issue_links", R"({"issue_id":"P-1"})");
  ASSERT_TRUE(a.ok()) << a;
  // e-sub, which has no issues, is skipped, and e-rel's missing direction reads as OUTWARD. The
  // verb is sourceToTarget unless the direction is exactly INWARD, so e-odd keeps its text
  // "inward" but gets "duplicates". e-noverb has no inward verb and so no verb member, and only
  // idReadable of each issue is kept.
  EXPECT_EQ(*a.text, R"([
  {
    "link_type": "Depend",
    "direction": "OUTWARD",
    "verb": "depends on",
    "targets": [
      "P-2"
    ]
  },
  {
    "link_type": "Depend",
    "direction": "INWARD",
    "verb": "is required for",
    "targets": [
      "P-3",
      "P-4"
    ]
  },
  {
    "link_type": "Relates",
    "direction": "OUTWARD",
    "verb": "relates to",
    "targets": [
      "P-5"
    ]
  },
  {
    "link_type": "Duplicate",
    "direction": "inward",
    "verb": "duplicates",
    "targets": [
      "P-6"
    ]
  },
  {
    "link_type": "Relates",
    "direction": "INWARD",
    "targets": [
      "P-7"
    ]
  }
])");
  EXPECT_EQ(received(tracker), std::vector<std::string>{"GET /api/issues/P-1" + kLinkFields});

  // The slash in A/B is escaped as %2F in the lookup path, and an entry without issues leaves an
  // empty array.
  tracker.on("GET", "/api/issues/A%2FB" + kLinkFields,
             Response::json(200, R"([{"linkType":{"name":"X"},"issues":[]}])"));
  const ToolAnswer empty = tools.call("list_issue_links", R"({"issue_id":"A/B"})");
  ASSERT_TRUE(empty.ok()) << empty;
  EXPECT_EQ(*empty.text, "[]");

  // P-404 has no route, so the fake answers 404 and the tool reports it like any other HTTP
  // failure.
  const ToolAnswer missing = tools.call("list_issue_links", R"({"issue_id":"P-404"})");
  EXPECT_EQ(missing.code, -32603);
  EXPECT_EQ(
      missing.message.rfind("HTTP 404 from " + tracker.url() + "/api/issues/P-404" + kLinkFields + ": ", 0),
      0u)
      << missing.message;
}

}  // namespace
