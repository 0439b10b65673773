#include "tools/agile.hpp"

#include <boost/json/object.hpp>

#include "sablewick/api.hpp"
#include "server/client_source.hpp"
#include "tools/outcome.hpp"

namespace vantorel::tools {

namespace api = sablewick::api;
using boost::asio::awaitable;
using sablewick::unexpected;

awaitable<ToolOutcome> list_boards(const McpServer& server, RequestContext ctx) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  co_return answer(co_await api::list_agile_boards(**client));
}

awaitable<ToolOutcome> list_sprints(const McpServer& server, RequestContext ctx,
                                    server::ListSprintsArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  co_return answer(co_await api::fetch_sprints_by_board_name(**client, std::move(args.board_name)));
}

// One tracker command does the whole assignment, so the tracker itself resolves the board and
// the sprint; nothing is looked up first.
awaitable<ToolOutcome> set_issue_sprint(const McpServer& server, RequestContext ctx,
                                        server::SetSprintArgs args) {
  auto client = co_await server::client_for_request(server, ctx);
  if (!client) co_return unexpected(std::move(client).error());
  std::vector<std::string> issue_ids{args.issue_id};
  auto assigned =
      co_await api::assign_sprint(**client, std::move(issue_ids), args.board_name, args.sprint_name);
  co_return acknowledge(std::move(assigned), boost::json::object{{"ok", true},
                                                                 {"issue_id", args.issue_id},
                                                                 {"board", args.board_name},
                                                                 {"sprint", args.sprint_name}});
}

}  // namespace vantorel::tools
