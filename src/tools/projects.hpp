// Project tools: the tracker's projects, and a project's State values and VCS processors.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <type_traits>

#include "sablewick/json_record.hpp"
#include "tools/common_args.hpp"
#include "tools/tool_context.hpp"
#include "tools/tool_outcome.hpp"

namespace vantorel::tools {

// The argument of every project tool that names one project; list_projects takes none.
struct ProjectRefArgs {
  std::string short_name;
};
// short_name is required and is the only field this record describes.
constexpr auto json_record(std::type_identity<ProjectRefArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = ProjectRefArgs;
  return sablewick::json::record<T>("ProjectRefArgs", field("short_name", &T::short_name, required_string,
                                                            "Project short name (e.g. `PROJ`)."));
}

// Takes only the context, so its call has no arguments to decode.
boost::asio::awaitable<ToolOutcome> list_projects(ToolContext ctx);
boost::asio::awaitable<ToolOutcome> get_project(ToolContext ctx, ProjectRefArgs args);
// The State values of the named project, read through fetch_project_states.
boost::asio::awaitable<ToolOutcome> list_project_states(ToolContext ctx, ProjectRefArgs args);
// The named project's VCS processors, read through fetch_vcs_processors.
boost::asio::awaitable<ToolOutcome> list_project_vcs_processors(ToolContext ctx, ProjectRefArgs args);

}  // namespace vantorel::tools
