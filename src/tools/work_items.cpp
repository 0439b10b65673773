/*
 * Tool coroutines for an issue's work items, each forwarding its arguments to a sablewick API call
 * on the context's client. Listing hands the fetched items to answer. Adding and deleting build a
 * small JSON acknowledgement from their own arguments and pass it, with the call's result, to
 * acknowledge.
 */
#include "tools/work_items.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <utility>

#include "sablewick/api.hpp"

namespace vantorel::tools {

namespace api = sablewick::api;
using boost::asio::awaitable;
using sablewick::unexpected;

awaitable<ToolOutcome> list_work_items(ToolContext ctx, ListWorkItemsArgs args) {
  auto items = co_await api::fetch_work_items(*ctx.client, std::move(args.issue_id));
  co_return answer(std::move(items));
}

awaitable<ToolOutcome> add_work_item(ToolContext ctx, AddWorkItemArgs args) {
  auto done =
      co_await api::post_work_item(*ctx.client, args.issue_id, args.minutes, std::move(args.description));
  boost::json::object ack;
  ack["ok"] = true;
  ack["issue_id"] = std::move(args.issue_id);
  ack["minutes"] = args.minutes;
  co_return acknowledge(std::move(done), ack);
}

awaitable<ToolOutcome> delete_work_item(ToolContext ctx, DeleteWorkItemArgs args) {
  // work_item_id is passed without a move because it is moved into the acknowledgement afterwards.
  auto done = co_await api::remove_work_item(*ctx.client, std::move(args.issue_id), args.work_item_id);
  boost::json::object ack;
  ack["ok"] = true;
  ack["deleted_work_item_id"] = std::move(args.work_item_id);
  co_return acknowledge(std::move(done), ack);
}

}  // namespace vantorel::tools
