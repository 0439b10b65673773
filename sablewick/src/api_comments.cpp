// Comment and time-tracking work item operations.
#include <boost/json/object.hpp>

#include "api_requests.hpp"

namespace sablewick::api {

using detail::enc;
using detail::fail;

Op<void> post_comment(const TrackerClient& c, std::string issue_id, std::string text) {
  boost::json::object body;
  body["text"] = std::move(text);
  // The answer's body is not returned to the caller; only success or failure is.
  co_return co_await detail::post(c, "/api/issues/" + enc(issue_id) + "/comments?fields=id,text",
                                  std::move(body));
}

Op<void> post_work_item(const TrackerClient& c, std::string issue_id, std::uint32_t minutes,
                        std::string description) {
  // Both checks run before any request; the minutes go as presentation text, e.g. 90 becomes
  // "90m".
  if (minutes == 0) co_return fail("minutes must be positive");
  // Only emptiness is checked, so a description of spaces alone passes.
  if (description.empty()) co_return fail("description is required");
  boost::json::object body;
  body["duration"] = boost::json::object{{"presentation", std::to_string(minutes) + "m"}};
  body["text"] = std::move(description);
  co_return co_await detail::post(
      c,
      "/api/issues/" + enc(issue_id) +
          "/timeTracking/workItems?fields=date,duration(minutes),author(login),text",
      std::move(body));
}

Op<std::vector<WorkItemFull>> fetch_work_items(const TrackerClient& c, std::string issue_id) {
  co_return co_await detail::get<std::vector<WorkItemFull>>(
      c, "/api/issues/" + enc(issue_id) +
             "/timeTracking/workItems?fields=id,date,duration(minutes,presentation),"
             "author(login,fullName),text");
}

Op<void> remove_work_item(const TrackerClient& c, std::string issue_id, std::string work_item_id) {
  // The issue id and the work item id are each percent-encoded on their own.
  co_return co_await detail::del(
      c, "/api/issues/" + enc(issue_id) + "/timeTracking/workItems/" + enc(work_item_id));
}

}  // namespace sablewick::api
