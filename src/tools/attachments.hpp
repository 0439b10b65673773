// Attachment tools: list, upload, download and delete the attachments of an issue.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "sablewick/json_record.hpp"
#include "tools/common_args.hpp"
#include "tools/tool_context.hpp"
#include "tools/tool_outcome.hpp"

namespace vantorel::tools {

// The largest attachment accepted for upload, in bytes (25 MiB); exactly this size is accepted.
inline constexpr std::uint64_t kMaxAttachmentBytes = 26'214'400;

struct AddAttachmentArgs {
  std::string issue_id;
  std::optional<std::string> file_path;
  std::optional<std::string> content;
  std::optional<std::string> filename;
};
constexpr auto json_record(std::type_identity<AddAttachmentArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = AddAttachmentArgs;
  return sablewick::json::record<T>(
      "AddAttachmentArgs", field("issue_id", &T::issue_id, required_string, kIssueIdText),
      field("file_path", &T::file_path, optional_string,
            "Path to a local file to upload (primary input). Mutually exclusive with\n"
            "`content`; provide exactly one. The file's name (and thus extension, from\n"
            "which YouTrack infers the MIME type) is taken from this path."),
      field("content", &T::content, optional_string,
            "Base64-encoded file bytes to upload. Mutually exclusive with `file_path`;\n"
            "provide exactly one. Requires `filename`."),
      field("filename", &T::filename, optional_string,
            "File name to store the attachment under when uploading via `content`. Its\n"
            "extension drives the MIME type YouTrack infers. Required with `content`;\n"
            "ignored for `file_path` (the path's own file name is used)."));
}

struct AttachmentIdArgs {
  std::string issue_id;
  std::string attachment_id;
};
constexpr auto json_record(std::type_identity<AttachmentIdArgs>) {
  using namespace sablewick::json::kind;
  using sablewick::json::field;
  using T = AttachmentIdArgs;
  return sablewick::json::record<T>("AttachmentIdArgs",
                                    field("issue_id", &T::issue_id, required_string, kIssueIdText),
                                    field("attachment_id", &T::attachment_id, required_string,
                                          "The attachment's `id`, as returned by `list_issue_attachments`."));
}

boost::asio::awaitable<ToolOutcome> list_issue_attachments(ToolContext ctx, IssueIdArgs args);
// A `file_path` upload needs the caller's right to read local files: without it the call is
// refused (-32602) before any file is looked at.
boost::asio::awaitable<ToolOutcome> add_issue_attachment(ToolContext ctx, AddAttachmentArgs args);
boost::asio::awaitable<ToolOutcome> get_issue_attachment(ToolContext ctx, AttachmentIdArgs args);
boost::asio::awaitable<ToolOutcome> delete_issue_attachment(ToolContext ctx, AttachmentIdArgs args);

// The name a base64 upload is stored under: the last component of `filename` read as a Windows
// path (both "/" and "\" separate; a drive "C:" or UNC "\\server\share" prefix and the root are
// components of their own; "." components and trailing separators are passed over). None when
// that component is not an ordinary name (empty, "..", a prefix or root) or holds a NUL byte.
std::optional<std::string> attachment_file_name(std::string_view filename);

}  // namespace vantorel::tools
