/*
 * Fills one router from the tool tuple at compile time: std::apply unpacks the table and a fold
 * calls add for each entry in order.
 */
#include "server/tool_routes.hpp"

#include <tuple>
#include <type_traits>

#include "server/call_adapter.hpp"
#include "tools/tool_args.hpp"
#include "tools/tool_table.hpp"

namespace vantorel::server {

ToolRouter tool_router() {
  ToolRouter router;
  router.reserve(std::tuple_size_v<std::remove_cvref_t<decltype(tools::kToolTable)>>);
  std::apply(
      [&router](const auto&... tool) {
        auto add = [&router]<class Tool>(const Tool& t) {
          using Args = typename Tool::ArgsType;
          // Each pair of argument type and body instantiates its own adapter.
          router.add({t.name, t.description, tools::input_schema_for<Args>()},
                     &call_adapter<Args, Tool::kBody>);
        };
        (add(tool), ...);
      },
      tools::kToolTable);
  return router;
}

}  // namespace vantorel::server
