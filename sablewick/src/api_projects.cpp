// Project, agile board and command operations.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "api_requests.hpp"
#include "sablewick/text.hpp"

namespace sablewick::api {

using detail::enc;
using detail::fail;

// Fixes the length of the project field list, so an edit to its text must update this count.
static_assert(kProjectFields.size() == 77);

namespace {

// A member of an object value, or null when the value is not an object or lacks the member.
const boost::json::value* member(const boost::json::value& v, std::string_view name) {
  // if_object gives null for a non-object, so chains of lookups end quietly on any unexpected
  // shape instead of throwing.
  const auto* obj = v.if_object();
  return obj ? obj->if_contains(name) : nullptr;
}

}  // namespace

// All projects come back in one GET; no paging parameters are sent.
Op<std::vector<Project>> fetch_projects(const TrackerClient& c) {
  co_return co_await detail::get<std::vector<Project>>(
      c, "/api/admin/projects?fields=" + std::string(kProjectFields));
}

// The match is exact and case-sensitive, and the first match wins. Each call lists every project
// again, so each lookup by short name costs a full request.
Op<Project> find_project(const TrackerClient& c, std::string short_name) {
  auto projects = co_await fetch_projects(c);
  if (!projects) co_return unexpected(std::move(projects).error());
  for (auto& p : *projects) {
    if (p.shortName == short_name) co_return std::move(p);
  }
  co_return fail("project '" + short_name + "' not found");
}

Op<std::string> project_id_by_short_name(const TrackerClient& c, std::string short_name) {
  auto project = co_await find_project(c, std::move(short_name));
  if (!project) co_return unexpected(std::move(project).error());
  co_return std::move(project->id);
}

// This makes two requests: the project lookup, then the project's custom fields by id. Entries are
// read as untyped JSON, so fields of other shapes are simply skipped.
Op<std::vector<BundleValue>> fetch_project_states(const TrackerClient& c, std::string short_name) {
  auto project = co_await find_project(c, std::move(short_name));
  if (!project) co_return unexpected(std::move(project).error());
  auto fields = co_await detail::get_values(
      c, "/api/admin/projects/" + enc(project->id) +
             "/customFields?fields=field(name),bundle(values(name,description,isResolved))");
  if (!fields) co_return unexpected(std::move(fields).error());

  // The first field named exactly "State" that carries a values array; a "State" without one
  // is passed over.
  for (auto& f : *fields) {
    const auto* field = member(f, "field");
    const auto* name = field ? member(*field, "name") : nullptr;
    if (!name || !name->is_string() || name->get_string() != "State") continue;
    // If the name was found, `f` is known to be an object; the checks still guard `bundle` and
    // `values` against other shapes.
    auto* bundle = f.is_object() ? f.get_object().if_contains("bundle") : nullptr;
    auto* values = bundle && bundle->is_object() ? bundle->get_object().if_contains("values") : nullptr;
    if (!values || !values->is_array()) continue;

    std::vector<BundleValue> out;
    out.reserve(values->get_array().size());
    for (auto& v : values->get_array()) {
      // A single value that fails to decode fails the whole read, unlike a missing bundle, which
      // is only passed over.
      auto state = json::from_value<BundleValue>(std::move(v));
      if (!state) co_return fail("decode state value: " + state.error().message);
      out.push_back(std::move(*state));
    }
    co_return out;
  }
  // A project without a usable "State" field yields an empty list, not an error.
  co_return std::vector<BundleValue>{};
}

// The processors sit three levels down. A missing step (plugins, vcsIntegrationSettings,
// processors) or a non-array at the end gives an empty list rather than an error.
Op<std::vector<VcsProcessor>> fetch_vcs_processors(const TrackerClient& c, std::string short_name) {
  auto project = co_await find_project(c, std::move(short_name));
  if (!project) co_return unexpected(std::move(project).error());
  auto settings = co_await detail::get<json::Value>(
      c, "/api/admin/projects/" + enc(project->id) +
             "?fields=plugins(vcsIntegrationSettings(processors(id,$type,enabled,path,"
             "branchSpecification,committers,server(id,url))))");
  if (!settings) co_return unexpected(std::move(settings).error());

  const json::Value* at = &*settings;
  for (std::string_view step : {"plugins", "vcsIntegrationSettings", "processors"}) {
    at = member(*at, step);
    if (!at) co_return std::vector<VcsProcessor>{};
  }
  if (!at->is_array()) co_return std::vector<VcsProcessor>{};
  std::vector<VcsProcessor> out;
  out.reserve(at->get_array().size());
  for (const auto& p : at->get_array()) out.push_back(parse_vcs_processor(p));
  co_return out;
}

Op<std::vector<AgileBoard>> list_agile_boards(const TrackerClient& c) {
  co_return co_await detail::get<std::vector<AgileBoard>>(c, "/api/agiles?fields=id,name");
}

// The first board whose name matches exactly is returned. Otherwise the error carries the name
// that was asked for.
Op<AgileBoard> find_board_by_name(const TrackerClient& c, std::string board_name) {
  auto boards = co_await list_agile_boards(c);
  if (!boards) co_return unexpected(std::move(boards).error());
  for (auto& b : *boards) {
    if (b.name == board_name) co_return std::move(b);
  }
  co_return unexpected(ApiError::board_not_found(std::move(board_name)));
}

// There is no upper limit: pages are read until one comes back short. When the total is an exact
// multiple of kPageSize, one extra request returns an empty page, which counts as short and ends
// the loop.
Op<std::vector<Sprint>> list_board_sprints(const TrackerClient& c, std::string board_id) {
  const std::string base =
      "/api/agiles/" + enc(board_id) +
      "/sprints?fields=id,name,isCurrent,start,finish&$top=" + std::to_string(kPageSize) + "&$skip=";
  std::vector<Sprint> out;
  for (std::uint64_t skip = 0;; skip += kPageSize) {
    auto page = co_await detail::get<std::vector<Sprint>>(c, base + std::to_string(skip));
    if (!page) co_return unexpected(std::move(page).error());
    const bool short_page = page->size() < kPageSize;
    for (auto& s : *page) out.push_back(std::move(s));
    if (short_page) break;
  }
  co_return out;
}

Op<std::vector<Sprint>> fetch_sprints_by_board_name(const TrackerClient& c, std::string board_name) {
  auto board = co_await find_board_by_name(c, std::move(board_name));
  if (!board) co_return unexpected(std::move(board).error());
  co_return co_await list_board_sprints(c, std::move(board->id));
}

// A single POST covers every id, with the body {"query": command, "issues": [{"idReadable": id},
// ...]}. The ids are moved out of the vector.
Op<void> run_command(const TrackerClient& c, std::string command, std::vector<std::string> issue_ids) {
  boost::json::array issues;
  issues.reserve(issue_ids.size());
  for (auto& id : issue_ids) issues.push_back(boost::json::object{{"idReadable", std::move(id)}});
  boost::json::object body;
  body["query"] = std::move(command);
  body["issues"] = std::move(issues);
  co_return co_await detail::post(c, "/api/commands", std::move(body));
}

Op<void> apply_issue_command(const TrackerClient& c, std::string issue_id, std::string command) {
  std::vector<std::string> ids;
  ids.push_back(std::move(issue_id));
  co_return co_await run_command(c, std::move(command), std::move(ids));
}

// The names are checked for blankness but inserted as given, untrimmed: board "Team" and sprint
// "S1" give the command "Board {Team} {S1}". A single command is then run over all the ids.
Op<void> assign_sprint(const TrackerClient& c, std::vector<std::string> issue_ids, std::string board_name,
                       std::string sprint_name) {
  if (text::is_blank(board_name)) co_return fail("board name is required");
  if (text::is_blank(sprint_name)) co_return fail("sprint name is required");
  if (issue_ids.empty()) co_return fail("at least one issue id is required");
  co_return co_await run_command(c, "Board {" + board_name + "} {" + sprint_name + "}", std::move(issue_ids));
}

}  // namespace sablewick::api
