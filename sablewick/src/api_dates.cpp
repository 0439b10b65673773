// Writing a calendar date into a date custom field of an issue.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "api_formats.hpp"
#include "api_requests.hpp"

namespace sablewick::api {

using detail::enc;

namespace {

// The issue-level type of a project's custom field, read from the project's field settings.
// Any failure here means "no type": the caller then reports the tracker's first refusal, which
// explains the problem better than a failed lookup would.
boost::asio::awaitable<std::optional<std::string>> resolve_field_type(const TrackerClient& c,
                                                                      std::string_view issue_id,
                                                                      std::string_view field_name) {
  const auto short_name = detail::project_short_name_of(issue_id);
  if (!short_name) co_return std::nullopt;
  auto project = co_await find_project(c, std::string(*short_name));
  if (!project) co_return std::nullopt;
  auto settings = co_await detail::get_values(
      c, "/api/admin/projects/" + enc(project->id) + "/customFields?fields=$type,field(name)");
  if (!settings) co_return std::nullopt;

  for (const auto& s : *settings) {
    std::string_view name;
    if (const auto* obj = s.if_object()) {
      if (const auto* field = obj->if_contains("field"); field && field->is_object()) {
        if (const auto* n = field->get_object().if_contains("name"); n && n->is_string()) {
          name = n->get_string();
        }
      }
    }
    if (name != field_name) continue;
    // The first entry of that name decides, whatever it holds.
    const auto* obj = s.if_object();
    const auto* type = obj ? obj->if_contains("$type") : nullptr;
    if (!type || !type->is_string()) co_return std::nullopt;
    co_return detail::issue_field_type_for(type->get_string());
  }
  co_return std::nullopt;
}

}  // namespace

json::Value custom_field_update_body(std::string_view field_name, std::string_view type,
                                     std::int64_t millis) {
  boost::json::object field;
  field["name"] = field_name;
  field["$type"] = type;
  field["value"] = millis;
  boost::json::object body;
  body["customFields"] = boost::json::array{std::move(field)};
  return body;
}

Op<void> set_issue_date_field(const TrackerClient& c, std::string issue_id, std::string field_name,
                              std::string date) {
  const auto millis = detail::date_text_to_epoch_millis(date);
  if (!millis) co_return unexpected(ApiError::message(bad_date_error(date).message()));

  const std::string path = "/api/issues/" + enc(issue_id) + "?fields=idReadable,customFields(name,value)";
  auto first =
      co_await c.post_json(path, custom_field_update_body(field_name, kDefaultDateFieldType, *millis));
  if (first) co_return Expected<void, ApiError>{};
  const auto* http = first.error().get_if<client::ClientError::Http>();
  if (!http || http->status != 400) co_return unexpected(ApiError(std::move(first).error()));

  // The field is not of the plain date type: name the type the project declares for it.
  const auto type = co_await resolve_field_type(c, issue_id, field_name);
  if (!type || *type == kDefaultDateFieldType) co_return unexpected(ApiError(std::move(first).error()));
  co_return co_await detail::post(c, path, custom_field_update_body(field_name, *type, *millis));
}

}  // namespace sablewick::api
