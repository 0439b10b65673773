// Reading a large issue search result from text, and writing it pretty, with the record tables.
#include <benchmark/benchmark.h>

#include "sablewick/entities.hpp"

namespace {

// Builds a JSON array of n issues that differ only in their number. Each issue carries an escaped
// non-ASCII character, an escaped newline, a nested assignee and three custom fields, one of them
// null. For n = 0 the result is "[]".
std::string issue_list(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    // A comma goes before every element except the first, so the text stays a valid array.
    if (i) s += ",";
    s +=
        R"({"$type":"Issue","idReadable":"PROJ-)" + std::to_string(i) +
        R"(","summary":"Fix the thing \u00e9 number )" + std::to_string(i) +
        R"(","description":"A longer description with some text in it, line one.\nLine two.",)"
        R"("resolved":1700000000000,"assignee":{"login":"someone","fullName":"Some One"},)"
        R"("customFields":[{"name":"State","value":{"$type":"StateBundleElement","name":"Open"}},)"
        R"({"name":"Estimation","value":{"minutes":480,"presentation":"1d"}},{"name":"Due date","value":null}]})";
  }
  return s + "]";
}

void BM_ReadIssues(benchmark::State& state) {
  // The text is built once, outside the timed loop, so only parsing is measured.
  const std::string text = issue_list(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = sablewick::json::from_text<std::vector<sablewick::api::Issue>>(text);
    // DoNotOptimize keeps the parsed result from being optimized away as unused.
    benchmark::DoNotOptimize(r);
  }
  // Throughput is the whole text's size times the number of iterations.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadIssues)->Arg(1000);

void BM_ReadUntyped(benchmark::State& state) {
  const std::string text = issue_list(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Parses the same text without the record tables, for comparison with BM_ReadIssues.
    auto r = sablewick::json::from_text<sablewick::json::Value>(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadUntyped)->Arg(1000);

void BM_WriteIssuesPretty(benchmark::State& state) {
  // Issues are parsed once before timing, so the loop measures only pretty writing.
  const auto issues = *sablewick::json::from_text<std::vector<sablewick::api::Issue>>(
      issue_list(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto text = sablewick::json::to_pretty(issues);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteIssuesPretty)->Arg(1000);

}  // namespace
