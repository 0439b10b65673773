// Issue links, link types and attachments: the operations, and the choice of a link entry by
// verb that the link changes rest on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json/object.hpp>
#include <cerrno>
#include <cstring>

#include "api_formats.hpp"
#include "api_requests.hpp"
#include "sablewick/text.hpp"

namespace sablewick::api {

using detail::enc;
using detail::fail;

namespace {

constexpr std::string_view kLinkFields =
    "id,direction,linkType(name,localizedName,sourceToTarget,targetToSource,directed),"
    "issues(idReadable,summary)";
constexpr std::string_view kAttachmentFields =
    "?fields=id,name,url,size,mimeType,created,author(login,fullName)";

// Only the exact upper-case "INWARD" reads as inward; anything else, absence included, is outward.
bool is_inward(const IssueLink& link) {
  return link.direction && *link.direction == "INWARD";
}

const std::optional<std::string>& direction_verb(const IssueLink& link) {
  return is_inward(link) ? link.linkType.targetToSource : link.linkType.sourceToTarget;
}

bool verb_matches(const std::optional<std::string>& verb, std::string_view wanted) {
  return verb && !verb->empty() && text::ascii_iequals(*verb, wanted);
}

}  // namespace

// ---- Link entries ------------------------------------------------------------------------

Op<std::vector<IssueLink>> fetch_issue_links(const TrackerClient& c, std::string issue_id) {
  co_return co_await detail::get<std::vector<IssueLink>>(
      c, "/api/issues/" + enc(issue_id) + "/links?fields=" + std::string(kLinkFields));
}

Op<std::vector<IssueLinkType>> fetch_link_types(const TrackerClient& c) {
  co_return co_await detail::get<std::vector<IssueLinkType>>(
      c, "/api/issueLinkTypes?fields=name,localizedName,sourceToTarget,targetToSource,directed");
}

const IssueLink* find_link_type_by_verb(const std::vector<IssueLink>& links, std::string_view verb) {
  const auto wanted = text::trim(verb);
  // The verb of the entry's own direction first, so that an inward verb picks the inward entry
  // even when the outward entry of the same type comes earlier.
  for (const auto& l : links) {
    if (verb_matches(direction_verb(l), wanted)) return &l;
  }
  for (const auto& l : links) {
    if (verb_matches(l.linkType.sourceToTarget, wanted) || verb_matches(l.linkType.targetToSource, wanted)) {
      return &l;
    }
  }
  for (const auto& l : links) {
    if (text::ascii_iequals(l.linkType.name, wanted) ||
        (l.linkType.localizedName && text::ascii_iequals(*l.linkType.localizedName, wanted))) {
      return &l;
    }
  }
  return nullptr;
}

std::vector<std::string_view> collect_link_verbs(const std::vector<IssueLink>& links) {
  std::vector<std::string_view> verbs;
  for (const auto& l : links) {
    for (const auto* v : {&l.linkType.sourceToTarget, &l.linkType.targetToSource}) {
      if (*v && !(*v)->empty()) verbs.push_back(**v);
    }
  }
  return verbs;
}

ApiError unknown_link_verb_error(const std::vector<IssueLink>& links, std::string_view verb) {
  auto verbs = collect_link_verbs(links);
  std::sort(verbs.begin(), verbs.end());  // byte order
  verbs.erase(std::unique(verbs.begin(), verbs.end()), verbs.end());
  std::string list;
  for (auto v : verbs) {
    if (!list.empty()) list += ", ";
    list += v;
  }
  if (list.empty()) list = "(none)";
  return ApiError::message("link type '" + std::string(verb) + "' not found; available verbs: " + list);
}

Op<std::vector<IssueLinkSummary>> summarize_issue_links(const TrackerClient& c, std::string issue_id) {
  auto links = co_await fetch_issue_links(c, std::move(issue_id));
  if (!links) co_return unexpected(std::move(links).error());
  std::vector<IssueLinkSummary> out;
  for (auto& l : *links) {
    if (l.issues.empty()) continue;
    IssueLinkSummary s;
    s.link_type = std::move(l.linkType.name);
    s.verb = direction_verb(l);
    s.direction = l.direction ? std::move(*l.direction) : std::string("OUTWARD");
    for (auto& i : l.issues) s.targets.push_back(std::move(i.idReadable));
    out.push_back(std::move(s));
  }
  co_return out;
}

Op<void> add_issue_link(const TrackerClient& c, std::string issue_id, std::string verb,
                        std::string target_issue_id) {
  auto links = co_await fetch_issue_links(c, issue_id);
  if (!links) co_return unexpected(std::move(links).error());
  const auto* entry = find_link_type_by_verb(*links, verb);
  if (!entry) co_return unexpected(unknown_link_verb_error(*links, verb));
  boost::json::object body;
  body["idReadable"] = std::move(target_issue_id);
  co_return co_await detail::post(c, "/api/issues/" + enc(issue_id) + "/links/" + enc(entry->id) + "/issues",
                                  std::move(body));
}

Op<void> remove_issue_link(const TrackerClient& c, std::string issue_id, std::string verb,
                           std::string target_issue_id) {
  auto links = co_await fetch_issue_links(c, issue_id);
  if (!links) co_return unexpected(std::move(links).error());
  const auto* entry = find_link_type_by_verb(*links, verb);
  if (!entry) co_return unexpected(unknown_link_verb_error(*links, verb));
  co_return co_await detail::del(
      c, "/api/issues/" + enc(issue_id) + "/links/" + enc(entry->id) + "/issues/" + enc(target_issue_id));
}

// ---- Attachments -------------------------------------------------------------------------

Op<std::vector<Attachment>> fetch_attachments(const TrackerClient& c, std::string issue_id) {
  co_return co_await detail::get<std::vector<Attachment>>(
      c, "/api/issues/" + enc(issue_id) + "/attachments" + std::string(kAttachmentFields));
}

namespace {

// Closes a descriptor when the read ends, however it ends.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { ::close(fd_); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

 private:
  int fd_;
};

// Only a regular file has an end that comes: a FIFO may wait for a writer forever and a device
// such as /dev/zero never ends. A directory keeps the error a read of it gives.
int not_regular_error(const struct stat& st) {
  return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

}  // namespace

Expected<AttachmentFile, AttachmentReadError> read_attachment_file(const std::string& path,
                                                                   std::uint64_t max_bytes) {
  const auto failed = [&path](int err) {
    return unexpected(AttachmentReadError(ApiError::message("read " + path + ": " + std::strerror(err))));
  };
  // A NUL would cut the path short and open some other file than the one named.
  if (path.find('\0') != std::string::npos) return failed(EINVAL);
  // The path is looked at first, so that nothing but a regular file is even opened (opening a
  // device can act on it); the opened descriptor is looked at again, as the path may have been
  // replaced in between. Opening without blocking keeps a FIFO put there from holding us up.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) return failed(not_regular_error(st));
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  const FileDescriptor file(fd);
  if (::fstat(fd, &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) return failed(not_regular_error(st));
  const auto reported = static_cast<std::uint64_t>(st.st_size);
  if (reported > max_bytes) return unexpected(AttachmentReadError(FileTooLarge{reported}));
  const auto name = detail::upload_file_name(path);
  if (!name) return unexpected(AttachmentReadError(ApiError::message("invalid filename: " + path)));

  // The bytes go straight into their place in the form, which is sized for the file as it was
  // reported; a file that holds more than that (it grows, or it is a procfs file reporting no
  // size) is read only until it has passed the limit.
  auto frame = detail::single_file_frame(*name);
  std::string body;
  body.reserve(frame.head.size() + reported + frame.tail.size());
  body += frame.head;
  std::uint64_t total = 0;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) break;
    const auto kept = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), max_bytes + 1 - total);
    body.append(buffer, kept);
    total += kept;
    if (total > max_bytes) {
      if (::fstat(fd, &st) == 0) total = std::max(total, static_cast<std::uint64_t>(st.st_size));
      return unexpected(AttachmentReadError(FileTooLarge{total}));
    }
  }
  body += frame.tail;
  return AttachmentFile{std::move(frame.content_type), std::move(body)};
}

Op<std::vector<Attachment>> upload_attachment(const TrackerClient& c, std::string issue_id,
                                              AttachmentFile file) {
  const std::string path = "/api/issues/" + enc(issue_id) + "/attachments" + std::string(kAttachmentFields);
  auto answer = co_await c.post_body(path, std::move(file.content_type), std::move(file.body));
  if (!answer) co_return unexpected(ApiError(std::move(answer).error()));
  auto created = TrackerClient::decode<std::vector<Attachment>>(c.base_url() + path, answer->body);
  if (!created) co_return unexpected(ApiError(std::move(created).error()));
  co_return std::move(*created);
}

Op<std::string> download_attachment(const TrackerClient& c, std::string attachment_url) {
  auto got = co_await c.download_file(std::move(attachment_url));
  if (!got) co_return unexpected(ApiError(std::move(got).error()));
  auto& [url, response] = *got;
  std::optional<std::string_view> content_type;
  if (response.content_type) content_type = *response.content_type;
  if (looks_like_html(content_type, response.body)) {
    const std::string shown_type =
        response.content_type ? " (Content-Type: " + *response.content_type + ")" : std::string();
    co_return fail("attachment download from " + url + " returned an HTML page" + shown_type +
                   " instead of file bytes; the YouTrack web UI was served rather than the file endpoint");
  }
  co_return std::move(response.body);
}

Op<void> remove_attachment(const TrackerClient& c, std::string issue_id, std::string attachment_id) {
  co_return co_await detail::del(c, "/api/issues/" + enc(issue_id) + "/attachments/" + enc(attachment_id));
}

}  // namespace sablewick::api
