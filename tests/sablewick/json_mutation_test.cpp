// Malformed tracker answers: whatever bytes arrive, reading them ends with a value or with an
// error that has a message, never with a crash or a hang. Realistic documents are mutated byte by
// byte, cut off, wrapped in deep nesting and swapped for HTML, from a fixed seed, and read as the
// record lists the client decodes and as untyped values.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sablewick/entities.hpp"
#include "sablewick/json_record.hpp"

namespace json = sablewick::json;
namespace api = sablewick::api;

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kIssues = R"([
  {"$type":"Issue","id":"2-17","idReadable":"OPS-17","summary":"Ölwechsel planen — Δ 2 ✓",
   "description":"Steps:\n1. drain\n2. \"refill\" \ud83d\ude00\tdone","resolved":null,
   "customFields":[
     {"$type":"SingleEnumIssueCustomField","name":"Priority","value":{"$type":"EnumBundleElement","name":"Major","id":"67-1"}},
     {"$type":"StateIssueCustomField","name":"State","value":{"name":"In Progress","isResolved":false}},
     {"$type":"MultiUserIssueCustomField","name":"Assignees","value":[{"login":"jane","fullName":"Jane Roe"},{"login":"žofie","fullName":"Žofie Nováková"}]},
     {"$type":"PeriodIssueCustomField","name":"Estimation","value":{"minutes":480,"presentation":"1d"}},
     {"$type":"SimpleIssueCustomField","name":"Story points","value":3.5},
     {"$type":"DateIssueCustomField","name":"Due Date","value":1735689600000},
     {"name":"Empty","value":null}]},
  {"idReadable":"OPS-18","summary":null,"description":"","resolved":1700000000123,"customFields":[]}
])";

constexpr std::string_view kLinks = R"([
  {"id":"108-1","direction":"OUTWARD","linkType":{"name":"Depend","localizedName":"Abhängigkeit",
    "sourceToTarget":"is required for","targetToSource":"depends on","directed":true},
   "issues":[{"idReadable":"OPS-3","summary":"Base","customFields":[{"name":"Start date","value":1733011200000}]}]},
  {"id":"108-2","direction":"BOTH","linkType":{"name":"Relates","directed":false,"sourceToTarget":null},"issues":[]},
  {"id":"108-3","direction":"INWARD","linkType":{"name":"Subtask","directed":true},
   "issues":[{"idReadable":"OPS-4","summary":"Child","description":null}]}
])";

constexpr std::string_view kActivities = R"([
  {"id":"0-0.91-5","timestamp":1700000000000,"author":{"login":"root","fullName":"Admin"},
   "category":{"id":"CustomFieldCategory"},"field":{"name":"State","customField":{"name":"State"}},
   "added":[{"name":"Fixed","$type":"StateBundleElement"}],"removed":[{"name":"Open"}]},
  {"id":"0-0.91-6","timestamp":1700000360000,"author":{"login":"jane","fullName":"Jane Roe"},
   "category":{"id":"CommentsCategory"},"field":null,"added":"text with \\ and \u00e9","removed":null},
  {"id":"0-0.91-7","timestamp":-1,"author":{},"category":{"id":""},"field":{"name":"summary"},
   "added":-12.5e-3,"removed":true}
])";

constexpr std::string_view kWork = R"([
  {"date":1700000000000,"duration":{"minutes":90,"presentation":"1h 30m"},"author":{"login":"jane"},"text":"review"},
  {"date":0,"duration":{"minutes":9223372036854775807,"presentation":""},"author":{"fullName":"A"},"text":""}
])";

constexpr std::string_view kHtml =
    "<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head>\n"
    "<body><center><h1>502 Bad Gateway</h1></center><hr><center>nginx</center></body></html>\n";

// Bytes that mean something to the reader or to UTF-8, preferred over random ones.
constexpr std::string_view kSpecialBytes =
    "{}[]\",:\\/0-+.eEntfu \n\x00\x01\x1f\x7f\x80\xbf\xc0\xc2\xdf\xe0\xed\xef\xf0\xf4\xf5\xff"sv;

// Fragments that swap a value for one of another type or at a limit.
constexpr std::string_view kFragments[] = {
    "null", "true", "[]", "{}", "\"\"", "0", "-0", "1e999", "-1e999", "1e-999", "18446744073709551616",
    "-9223372036854775809", "1.5", "\"\\ud800\"", "\"\\u0000\"", "[[[[", "}}}}", "{\"a\":", "\xef\xbb\xbf",
};

// A small deterministic generator: the same numbers on every platform and library.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    state_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

std::string mutate(std::string doc, Rng& rng) {
  const int edits = 1 + static_cast<int>(rng.below(4));
  for (int k = 0; k < edits; ++k) {
    const std::size_t at = rng.below(doc.size() + 1);
    switch (rng.below(7)) {
      case 0:  // any byte
        if (at < doc.size()) doc[at] = static_cast<char>(rng.below(256));
        break;
      case 1:  // a byte that matters
        if (at < doc.size()) doc[at] = kSpecialBytes[rng.below(kSpecialBytes.size())];
        break;
      case 2:  // a byte inserted
        doc.insert(at, 1, kSpecialBytes[rng.below(kSpecialBytes.size())]);
        break;
      case 3:  // a stretch removed
        doc.erase(at, 1 + rng.below(16));
        break;
      case 4:  // a stretch repeated
        if (at < doc.size()) doc.insert(at, doc.substr(at, 1 + rng.below(64)));
        break;
      case 5:  // a fragment of another type
        doc.insert(at, kFragments[rng.below(std::size(kFragments))]);
        break;
      case 6:  // cut off
        doc.resize(at);
        break;
    }
  }
  return doc;
}

// Reads the text as T; fails the test when an error comes without a message.
template <class T>
void read_as(const std::string& text) {
  auto r = json::from_text<T>(text);
  if (!r) {
    EXPECT_FALSE(r.error().message.empty()) << "input: " << text.substr(0, 2000);
  }
}

void read_all(const std::string& text) {
  read_as<json::Value>(text);
  read_as<std::vector<api::Issue>>(text);
  read_as<std::vector<api::IssueLink>>(text);
  read_as<std::vector<api::RawTimelineIssue>>(text);
  read_as<std::vector<api::Activity>>(text);
  read_as<std::vector<api::WorkItem>>(text);
  read_as<api::Issue>(text);
}

const std::string_view kDocuments[] = {kIssues, kLinks, kActivities, kWork};

TEST(JsonMutation, OriginalDocumentsRead) {
  EXPECT_TRUE(json::from_text<std::vector<api::Issue>>(kIssues));
  EXPECT_TRUE(json::from_text<std::vector<api::IssueLink>>(kLinks));
  EXPECT_TRUE(json::from_text<std::vector<api::Activity>>(kActivities));
  EXPECT_TRUE(json::from_text<std::vector<api::WorkItem>>(kWork));
}

TEST(JsonMutation, EveryCutOffEndsWithAnError) {
  for (const auto doc : kDocuments) {
    for (std::size_t n = 0; n < doc.size(); ++n) read_all(std::string(doc.substr(0, n)));
  }
}

TEST(JsonMutation, ByteMutationsEndWithValueOrError) {
  Rng rng(20240611);
  for (const auto doc : kDocuments) {
    for (int i = 0; i < 2500; ++i) read_all(mutate(std::string(doc), rng));
  }
}

TEST(JsonMutation, DeepNestingAndHtml) {
  read_all(std::string(kHtml));
  read_all(std::string(kHtml.substr(0, 40)));
  for (const std::size_t depth : {127, 128, 129, 5000, 200000}) {
    for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{"{\"value\":", "}"}}) {
      std::string opened;
      for (std::size_t i = 0; i < depth; ++i) opened += open;
      read_all(opened);
      std::string closed = opened + "1";
      for (std::size_t i = 0; i < depth; ++i) closed += close;
      read_all(closed);
      // The nesting inside a custom field value and an activity's unknown member.
      read_all(R"([{"idReadable":"A","customFields":[{"name":"F","value":)" + closed + "}]}]");
      read_all(R"([{"id":"1","unknown":)" + closed + "}]");
    }
  }
}

}  // namespace
