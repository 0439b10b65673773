#include "tools/attachments.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/json/object.hpp>
#include <cerrno>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "crypto/base64.hpp"
#include "runtime/blocking_work.hpp"
#include "sablewick/api.hpp"

namespace vantorel::tools {

namespace api = sablewick::api;
using boost::asio::awaitable;
using sablewick::Expected;
using sablewick::unexpected;

namespace {

// Names the staging directory of each content upload; with the process id it keeps concurrent
// uploads of this and other processes apart.
std::atomic<std::uint64_t> upload_counter{0};

// Where the bytes of an upload come from, once the arguments are checked.
struct FilePath {
  std::string path;  // as the caller wrote it
};
struct Content {
  std::string file_name;
  crypto::Bytes bytes;
};
using UploadSource = std::variant<FilePath, Content>;

ToolError os_error(int err) {
  return io_error_to_tool_error(std::error_code(err, std::system_category()));
}

// "{subject} is {size} bytes, which exceeds the {limit}-byte limit"
ToolError too_large(std::string_view subject, std::uint64_t size) {
  return ToolError::invalid_params(std::string(subject) + " is " + std::to_string(size) +
                                   " bytes, which exceeds the " + std::to_string(kMaxAttachmentBytes) +
                                   "-byte limit");
}

// The source the arguments name. A `file_path` names a file on the machine this process runs on:
// it is taken only from a caller with the right to read local files, and refused before any file
// is looked at otherwise.
Expected<UploadSource, ToolError> choose_source(AddAttachmentArgs& args, const CallerRights& rights) {
  if (args.file_path && args.content)
    return unexpected(ToolError::invalid_params("provide either file_path or content, not both"));
  if (args.file_path) {
    if (!rights.read_local_files)
      return unexpected(ToolError::invalid_params(
          "file_path is not supported over the http transport; provide content and filename"));
    return FilePath{std::move(*args.file_path)};
  }
  if (!args.content)
    return unexpected(ToolError::invalid_params("provide a file_path or base64 content to upload"));
  if (!args.filename)
    return unexpected(ToolError::invalid_params("filename is required when uploading base64 content"));
  auto name = attachment_file_name(*args.filename);
  if (!name) return unexpected(ToolError::invalid_params("filename is not a valid file name"));
  auto bytes = crypto::base64_decode(*args.content);
  args.content.reset();  // the text is a third larger than the bytes: not kept beside them
  if (!bytes)
    return unexpected(ToolError::invalid_params("content is not valid base64: " + bytes.error().message()));
  if (bytes->size() > kMaxAttachmentBytes) return unexpected(too_large("attachment", bytes->size()));
  return Content{std::move(*name), std::move(*bytes)};
}

// The private directory that holds one content upload while it is sent, removed with its file
// when the upload ends, however it ends (the destructor also runs when the call is abandoned).
//
// Its name is predictable and it lies in the shared temporary directory, so another local user
// could create it first, as a link to somewhere else or as a directory they can write into. It
// is therefore made with mode 0700, and an existing one is used only when it is a real directory
// of ours that nobody else can enter; the file is opened without following links.
class StagingDir {
 public:
  static Expected<std::unique_ptr<StagingDir>, ToolError> create() {
    std::error_code ec;
    const auto tmp = std::filesystem::temp_directory_path(ec);
    if (ec) return unexpected(io_error_to_tool_error(ec));
    std::filesystem::create_directories(tmp, ec);
    if (ec) return unexpected(io_error_to_tool_error(ec));
    const std::uint64_t n = upload_counter.fetch_add(1);
    auto path = tmp / ("vtrl-attach-" + std::to_string(::getpid()) + "-" + std::to_string(n));

    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return unexpected(os_error(errno));
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return unexpected(os_error(errno));  // a link (ELOOP) or not a directory
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      ::close(fd);
      return unexpected(os_error(err));
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
      ::close(fd);
      return unexpected(os_error(EPERM));
    }
    return std::unique_ptr<StagingDir>(new StagingDir(std::move(path), fd));
  }

  ~StagingDir() {
    if (!file_name_.empty()) ::unlinkat(fd_, file_name_.c_str(), 0);
    ::close(fd_);
    ::rmdir(path_.c_str());  // only when empty; a failure is left behind silently
  }
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;

  // Creates (or truncates) the file inside the directory and writes all of `bytes`; the path of
  // the written file.
  Expected<std::string, ToolError> write_file(const std::string& name, std::span<const std::uint8_t> bytes) {
    file_name_ = name;
    const int fd = ::openat(fd_, name.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return unexpected(os_error(errno));
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int err = errno;
        ::close(fd);
        if (n == 0) return unexpected(ToolError::internal("failed to write whole buffer"));
        return unexpected(os_error(err));
      }
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) return unexpected(os_error(errno));
    return (path_ / name).string();
  }

 private:
  StagingDir(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::filesystem::path path_;
  int fd_;
  std::string file_name_;
};

// The tracker client's read of a file into its upload form, with its failures as tool errors: a
// file that turns out to hold more than the limit (it grew since its size was checked, or it
// reports no size, as procfs files do) gets the limit message under `subject`.
Expected<api::AttachmentFile, ToolError> read_upload_file(const std::string& path, std::string_view subject) {
  auto file = api::read_attachment_file(path, kMaxAttachmentBytes);
  if (file) return std::move(*file);
  if (const auto* big = std::get_if<api::FileTooLarge>(&file.error()))
    return unexpected(too_large(subject, big->size));
  return unexpected(api_error_to_tool_error(std::get<api::ApiError>(file.error())));
}

// All that a file_path upload does with the file system (it blocks): the size check first, so
// that an oversized file is never read, then the read.
Expected<api::AttachmentFile, ToolError> read_file_source(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Taken at once: building the message allocates, which may change errno.
    const int err = errno;
    return unexpected(ToolError::invalid_params("cannot read " + path + ": " + os_error(err).message));
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxAttachmentBytes) return unexpected(too_large(path, size));
  return read_upload_file(path, path);
}

// A content upload's staged file, read back into the upload form. The directory is removed
// when this goes, after the upload.
struct StagedContent {
  std::unique_ptr<StagingDir> dir;
  api::AttachmentFile file;
};

// All that a content upload does with the file system (it blocks): stages the bytes in a
// directory of their own and reads them back the way the tracker client reads any file.
Expected<StagedContent, ToolError> stage_content(Content content) {
  auto staging = StagingDir::create();
  if (!staging) return unexpected(std::move(staging).error());
  Expected<std::string, ToolError> path = [&] {
    const crypto::Bytes bytes = std::move(content.bytes);  // freed once written, not held twice
    return (*staging)->write_file(content.file_name, bytes);
  }();
  if (!path) return unexpected(std::move(path).error());
  auto file = read_upload_file(*path, "attachment");
  if (!file) return unexpected(std::move(file).error());
  return StagedContent{std::move(*staging), std::move(*file)};
}

// The download answer. The file can be large, so the text is written around the encoding:
// the answer written with an empty content_base64, which is its last member, and the encoding
// put in place of that empty string, straight from the bytes, which go as soon as they are
// encoded. A JSON value holding the encoding would keep it once more.
ToolOutcome download_answer(const api::Attachment& found, std::string body) {
  const boost::json::object frame{{"id", found.id},     {"name", found.name},         {"url", found.url},
                                  {"size", found.size}, {"mimeType", found.mimeType}, {"content_base64", ""}};
  auto framed = to_pretty_json(boost::json::value(frame));
  if (!framed) return framed;
  // content_base64 is the last member: no quote follows its empty value.
  const std::size_t at = framed->rfind("\"\"") + 1;
  std::string text;
  text.reserve(framed->size() + crypto::base64_encoded_length(body.size()) + 1);
  text.append(*framed, 0, at);
  crypto::base64_encode_append(text,
                               std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  std::string().swap(body);
  text.append(*framed, at);
  return text;
}

}  // namespace

std::optional<std::string> attachment_file_name(std::string_view filename) {
  if (filename.find('\0') != std::string_view::npos) return std::nullopt;
  const auto is_sep = [](char c) { return c == '/' || c == '\\'; };
  const auto skip_component = [&](std::string_view& s) {
    std::size_t i = 0;
    while (i < s.size() && !is_sep(s[i])) ++i;
    s.remove_prefix(i);
    if (!s.empty()) s.remove_prefix(1);
  };
  std::string_view rest = filename;
  if (rest.size() >= 2 && is_sep(rest[0]) && is_sep(rest[1])) {
    // A UNC (\\server\share), device (\\.\name) or verbatim (\\?\...) prefix: the two
    // components after the leading separators belong to the prefix.
    rest.remove_prefix(2);
    skip_component(rest);
    skip_component(rest);
  } else if (rest.size() >= 2 && rest[1] == ':' &&
             ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    rest.remove_prefix(2);  // a drive, as in C:\x or C:x
  }
  std::string_view last;
  while (!rest.empty()) {
    std::size_t i = 0;
    while (i < rest.size() && !is_sep(rest[i])) ++i;
    const std::string_view part = rest.substr(0, i);
    if (!part.empty() && part != ".") last = part;
    rest.remove_prefix(i);
    if (!rest.empty()) rest.remove_prefix(1);
  }
  if (last.empty() || last == "..") return std::nullopt;
  return std::string(last);
}

awaitable<ToolOutcome> list_issue_attachments(ToolContext ctx, IssueIdArgs args) {
  co_return answer(co_await api::fetch_attachments(*ctx.client, std::move(args.issue_id)));
}

awaitable<ToolOutcome> add_issue_attachment(ToolContext ctx, AddAttachmentArgs args) {
  auto source = choose_source(args, ctx.rights);
  if (!source) co_return unexpected(std::move(source).error());

  // The file work runs on a blocking-work thread: a slow disk or a large file must not hold up
  // the other requests of this worker.
  if (auto* file = std::get_if<FilePath>(&*source)) {
    auto read = [path = std::move(file->path)] { return read_file_source(path); };
    auto form = co_await runtime::run_blocking(std::move(read));
    if (!form) co_return unexpected(std::move(form).error());
    co_return answer(
        co_await api::upload_attachment(*ctx.client, std::move(args.issue_id), std::move(*form)));
  }
  auto stage = [content = std::get<Content>(std::move(*source))]() mutable {
    return stage_content(std::move(content));
  };
  auto staged = co_await runtime::run_blocking(std::move(stage));
  if (!staged) co_return unexpected(std::move(staged).error());
  co_return answer(
      co_await api::upload_attachment(*ctx.client, std::move(args.issue_id), std::move(staged->file)));
}

awaitable<ToolOutcome> get_issue_attachment(ToolContext ctx, AttachmentIdArgs args) {
  auto listed = co_await api::fetch_attachments(*ctx.client, args.issue_id);
  if (!listed) co_return unexpected(api_error_to_tool_error(listed.error()));
  const api::Attachment* found = nullptr;
  for (const auto& a : *listed)
    if (a.id == args.attachment_id) {
      found = &a;
      break;
    }
  if (!found)
    co_return unexpected(ToolError::invalid_params("no attachment with id " + args.attachment_id +
                                                   " on issue " + args.issue_id));
  auto body = co_await api::download_attachment(*ctx.client, found->url);
  if (!body) co_return unexpected(api_error_to_tool_error(body.error()));
  co_return download_answer(*found, std::move(*body));
}

awaitable<ToolOutcome> delete_issue_attachment(ToolContext ctx, AttachmentIdArgs args) {
  auto removed = co_await api::remove_attachment(*ctx.client, args.issue_id, args.attachment_id);
  co_return acknowledge(
      std::move(removed),
      boost::json::object{{"ok", true}, {"issue_id", args.issue_id}, {"attachment_id", args.attachment_id}});
}

}  // namespace vantorel::tools
