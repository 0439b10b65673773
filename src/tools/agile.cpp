#include "tools/agile.hpp"

#include <boost/json/object.hpp>

#include "sablewick/api.hpp"

namespace vantorel::tools {

namespace api = sablewick::api;
using boost::asio::awaitable;
using sablewick::unexpected;

awaitable<ToolOutcome> list_boards(ToolContext ctx) {
  co_return answer(co_await api::list_agile_boards(*ctx.client));
}

awaitable<ToolOutcome> list_sprints(ToolContext ctx, ListSprintsArgs args) {
  co_return answer(co_await api::fetch_sprints_by_board_name(*ctx.client, std::move(args.board_name)));
}

// One tracker command does the whole assignment, so the tracker itself resolves the board and
// the sprint; nothing is looked up first.
awaitable<ToolOutcome> set_issue_sprint(ToolContext ctx, SetSprintArgs args) {
  std::vector<std::string> issue_ids{args.issue_id};
  auto assigned =
      co_await api::assign_sprint(*ctx.client, std::move(issue_ids), args.board_name, args.sprint_name);
  co_return acknowledge(std::move(assigned), boost::json::object{{"ok", true},
                                                                 {"issue_id", args.issue_id},
                                                                 {"board", args.board_name},
                                                                 {"sprint", args.sprint_name}});
}

}  // namespace vantorel::tools
