// Attachment tools: list, upload, download and delete the attachments of an issue.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/args.hpp"
#include "server/request_context.hpp"
#include "server/tool_router.hpp"

namespace vantorel::tools {

using server::McpServer;
using server::RequestContext;
using server::ToolOutcome;

// The largest attachment accepted for upload, in bytes (25 MiB); exactly this size is accepted.
inline constexpr std::uint64_t MAX_ATTACHMENT_BYTES = 26'214'400;

boost::asio::awaitable<ToolOutcome> list_issue_attachments(const McpServer& server, RequestContext ctx,
                                                           server::IssueIdArgs args);
boost::asio::awaitable<ToolOutcome> add_issue_attachment(const McpServer& server, RequestContext ctx,
                                                         server::AddAttachmentArgs args);
boost::asio::awaitable<ToolOutcome> get_issue_attachment(const McpServer& server, RequestContext ctx,
                                                         server::AttachmentIdArgs args);
boost::asio::awaitable<ToolOutcome> delete_issue_attachment(const McpServer& server, RequestContext ctx,
                                                            server::AttachmentIdArgs args);

// The name a base64 upload is stored under: the last component of `filename` read as a Windows
// path (both "/" and "\" separate; a drive "C:" or UNC "\\server\share" prefix and the root are
// components of their own; "." components and trailing separators are passed over). None when
// that component is not an ordinary name (empty, "..", a prefix or root) or holds a NUL byte.
std::optional<std::string> attachment_file_name(std::string_view filename);

}  // namespace vantorel::tools
