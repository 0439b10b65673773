// The value formats of the REST operations, the parts that make no request: calendar dates as
// the tracker's epoch milliseconds, custom-field type names, project names of issue ids, the
// multipart upload form and upload file names. Kept apart so that each operation file reads as
// its requests, and so that these parts can be checked on their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sablewick::api::detail {

// Milliseconds since 1970-01-01T00:00:00Z of 00:00 UTC of a calendar date written exactly as
// [+|-]YYYY-MM-DD (years -9999 to 9999, proleptic Gregorian); none for any other text.
std::optional<std::int64_t> date_text_to_epoch_millis(std::string_view text);

// The issue-level custom-field type that matches a project-level one ("...ProjectCustomField"
// becomes "...IssueCustomField"); none when the text has another ending.
std::optional<std::string> issue_field_type_for(std::string_view project_field_type);

// The project short name of a readable issue id: what stands before its last "-". None when the
// id holds no "-" or its last "-" is its first character.
std::optional<std::string_view> project_short_name_of(std::string_view issue_id);

// The framing of a multipart/form-data body with one file part named "file" and no part
// Content-Type: the body is `head`, the file's bytes, then `tail`. Kept apart from the bytes so
// that a file can be read straight into its place in the body.
struct MultipartFrame {
  std::string content_type;  // "multipart/form-data; boundary=..."
  std::string head;
  std::string tail;
};
MultipartFrame single_file_frame(std::string_view file_name);

// The last component of a local path as the upload's file name, as the platform would name it:
// trailing separators and "." components are passed over; none for a root, "..", an empty path
// or a name that is not valid UTF-8.
std::optional<std::string> upload_file_name(std::string_view path);

}  // namespace sablewick::api::detail
