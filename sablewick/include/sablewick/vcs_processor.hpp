// One VCS integration processor of a project, as shown to the MCP client. It is not read with
// the record rules (its reader picks what it can out of the tracker's untyped JSON and never
// fails); the table gives its written form: every member always, texts never null.
#pragma once

#include <string>
#include <type_traits>

#include "sablewick/json_record.hpp"

namespace sablewick::api {

struct VcsProcessor {
  std::string id;
  std::string type;  // the tracker's "$type"
  bool enabled = false;
  std::string path;
  std::string branchSpecification;
  std::string committers;
  std::string serverUrl;  // "url" of the processor's "server"
  std::string serverId;   // "id" of the processor's "server"
};
constexpr auto json_record(std::type_identity<VcsProcessor>) {
  using namespace json::kind;
  using json::field;
  return json::record<VcsProcessor>(
      "VcsProcessor", field("id", &VcsProcessor::id, strict_text),
      field("$type", &VcsProcessor::type, strict_text),
      field("enabled", &VcsProcessor::enabled, strict_boolean),
      field("path", &VcsProcessor::path, strict_text),
      field("branchSpecification", &VcsProcessor::branchSpecification, strict_text),
      field("committers", &VcsProcessor::committers, strict_text),
      field("serverUrl", &VcsProcessor::serverUrl, strict_text),
      field("serverId", &VcsProcessor::serverId, strict_text));
}

}  // namespace sablewick::api
