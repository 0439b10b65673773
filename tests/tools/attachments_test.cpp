// The attachment tools end to end over stdio against a fake tracker, plus the file-name rules
// of base64 uploads. The server under test gets a private TMPDIR, so its staging directories
// can be inspected and planted.
// Table rows leave their trailing members at the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "tools/attachments.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "sablewick/client.hpp"
#include "sablewick/json_record.hpp"
#include "support/async_run.hpp"
#include "support/temp_dir.hpp"
#include "support/tool_session.hpp"
#include "crypto/base64.hpp"

namespace {

using namespace vtr::test;
namespace fs = std::filesystem;

// The fields query that every attachment request carries. Tests append it to the route path, so
// the fake tracker matches only the full target.
const std::string kFields = "?fields=id,name,url,size,mimeType,created,author(login,fullName)";
// A one-item creation reply. The add test compacts it and the tool's text and compares them, which
// shows the tool passes the tracker's JSON through.
const std::string kCreated =
    R"([{"id":"7-1","name":"trace.log","url":"/api/files/7-1","size":5,"mimeType":"text/plain","created":9,
         "author":{"login":"jo","fullName":"Jo"}}])";

// Quotes and escapes a string as a JSON string literal, so file paths can be spliced into argument
// text.
std::string json_text(std::string_view s) {
  return boost::json::serialize(boost::json::value(boost::json::string_view(s.data(), s.size())));
}

// Encodes raw bytes with the program's own base64 encoder, viewing the string's chars as unsigned
// bytes.
std::string base64_of(const std::string& bytes) {
  return vantorel::crypto::base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

bool is_empty_dir(const fs::path& p) {
  return fs::is_empty(p);
}

// A server whose temporary directory is a fresh private one.
struct Harness {
  // Declared before srv and tools: members are built in order, so the directory exists when the
  // session's TMPDIR names it, and it is destroyed only after the session and the fake tracker.
  TempDir tmp;
  FakeServer srv;
  // Only TMPDIR is added, so the server stages its uploads under tmp, where the tests can see what
  // it leaves behind.
  ToolSession tools{srv.url(), {{"TMPDIR", tmp.path().string()}}};

  fs::path staging(int n) {
    // The planting test plants at staging(i) before its i-th call, so it expects each call in one
    // harness to take the next number, whether or not the call is refused.
    return tmp.path() / ("vtrl-attach-" + std::to_string(tools.process().pid()) + "-" + std::to_string(n));
  }
};

TEST(AttachmentFileName, WindowsPathRules) {
  struct Case {
    std::string filename;
    std::optional<std::string> name;
  };
  // '1:x' keeps its colon because only a letter forms a drive prefix, while 'C:x.txt' loses 'C:'.
  // A trailing '.' or separator is dropped before the last component is taken, but 'a/..' gives
  // nothing rather than 'a'. The last row is built with an explicit length of 7 so that the string
  // keeps its embedded NUL.
  const std::vector<Case> cases = {
      {"report.pdf", "report.pdf"},
      {"docs/2024/trace.log", "trace.log"},
      {"..\\report.pdf", "report.pdf"},
      {"notes.txt/.", "notes.txt"},
      {"a/b/c.txt", "c.txt"},
      {"dir\\sub\\", "sub"},
      {"./x", "x"},
      {"C:x.txt", "x.txt"},
      {"C:\\Users\\me\\a b.png", "a b.png"},
      {"\\\\server\\share\\f.txt", "f.txt"},
      {"//server/share/f.txt", "f.txt"},
      {"1:x", "1:x"},
      {"", std::nullopt},
      {"..", std::nullopt},
      {"a/..", std::nullopt},
      {".", std::nullopt},
      {"/", std::nullopt},
      {"\\", std::nullopt},
      {"C:", std::nullopt},
      {"C:\\", std::nullopt},
      {"\\\\server\\share", std::nullopt},
      {"\\\\server\\share\\", std::nullopt},
      {std::string("a\0b.txt", 7), std::nullopt},
  };
  // The raw filename is streamed with a failure, so the failing row is named.
  for (const Case& c : cases)
    EXPECT_EQ(vantorel::tools::attachment_file_name(c.filename), c.name) << c.filename;
}

TEST(AddAttachment, ArgumentChecksRefuseWithoutTouchingAnything) {
  Harness h;
  struct Case {
    std::string args;
    std::string message;
  };
  // Empty content still counts as provided, so the first row is refused for having both sources. A
  // newline or carriage return inside content is not skipped: the decoder's own message, with
  // symbol and offset, is passed through after the prefix.
  const std::vector<Case> cases = {
      {R"({"issue_id":"P-1","file_path":"/x","content":"","filename":"a"})",
       "provide either file_path or content, not both"},
      {R"({"issue_id":"P-1"})", "provide a file_path or base64 content to upload"},
      {R"({"issue_id":"P-1","filename":"a.txt"})", "provide a file_path or base64 content to upload"},
      {R"({"issue_id":"P-1","content":"TWFu"})", "filename is required when uploading base64 content"},
      {R"({"issue_id":"P-1","content":"TWFu","filename":""})", "filename is not a valid file name"},
      {R"({"issue_id":"P-1","content":"TWFu","filename":".."})", "filename is not a valid file name"},
      {R"({"issue_id":"P-1","content":"TWFu","filename":"/"})", "filename is not a valid file name"},
      {R"({"issue_id":"P-1","content":"TWFu","filename":"C:"})", "filename is not a valid file name"},
      {R"({"issue_id":"P-1","content":"TWFu","filename":"a\u0000b"})", "filename is not a valid file name"},
      {R"({"issue_id":"P-1","content":"TQ","filename":"a"})", "content is not valid base64: Invalid padding"},
      {R"({"issue_id":"P-1","content":"TWFu\nTWFu","filename":"a"})",
       "content is not valid base64: Invalid symbol 10, offset 4."},
      {R"({"issue_id":"P-1","content":"TWFu\r\n","filename":"a"})",
       "content is not valid base64: Invalid symbol 13, offset 4."},
      {R"({"issue_id":"P-1","content":"TWFuT","filename":"a"})",
       "content is not valid base64: Invalid input length: 5"},
      {R"({"issue_id":"P-1","content":"TR==","filename":"a"})",
       "content is not valid base64: Invalid last symbol 82, offset 1."},
      {R"({"issue_id":"P-1","file_path":"/nonexistent/vtr-file"})",
       "cannot read /nonexistent/vtr-file: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    const ToolAnswer a = h.tools.call("add_issue_attachment", c.args);
    // -32602 is JSON-RPC's invalid-params code: every row is a caller error, not a tracker one.
    EXPECT_EQ(a.code, -32602) << c.args;
    EXPECT_EQ(a.message, c.message) << c.args;
  }
  // No request reached the tracker and nothing was staged, so every refusal comes before any
  // upload work.
  EXPECT_EQ(h.srv.request_count(), 0u);
  EXPECT_TRUE(is_empty_dir(h.tmp.path()));
}

// A caller without the right to read local files (every caller of the http transport) is refused
// a file_path upload once its client is resolved, before the file is looked at: even a missing
// file gets the refusal, not the read error that the same call with the right gets.
TEST(AddAttachment, FilePathNeedsTheRightToReadLocalFiles) {
  AsyncRunner runner;  // before the client, which must go first
  FakeServer srv;
  TempDir tmp;
  const std::string existing = (tmp.path() / "notes.txt").string();
  // A real, readable file, so the refusal in the first row cannot come from a read error.
  std::ofstream(existing) << "hello";
  const auto client = sablewick::client::TrackerClient::create(srv.url(), "tok");

  const std::string refusal =
      "file_path is not supported over the http transport; provide content and filename";
  struct Case {
    std::string path;
    bool read_local_files;
    std::string message;
  };
  const std::vector<Case> cases = {
      {existing, false, refusal},
      {"/nonexistent/vtr-file", false, refusal},
      {"/nonexistent/vtr-file", true,
       "cannot read /nonexistent/vtr-file: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    // The tool is called directly, without the server, so the read-local-files right in the
    // context's second member can be set for each row.
    vantorel::tools::ToolContext ctx{client, {c.read_local_files}};
    vantorel::tools::AddAttachmentArgs args;
    args.issue_id = "P-1";
    args.file_path = c.path;
    const auto out = runner.run(vantorel::tools::add_issue_attachment(std::move(ctx), std::move(args)));
    ASSERT_FALSE(out) << c.path;
    EXPECT_EQ(out.error(), vantorel::tools::ToolError::invalid_params(c.message)) << c.path;
  }
  // Neither the refusal nor the read error sends anything to the tracker.
  EXPECT_EQ(srv.request_count(), 0u);
}

TEST(AddAttachment, ContentIsStagedUploadedAndRemoved) {
  Harness h;
  // The blank in the issue id must reach the tracker as %20, or this route would not match.
  const std::string path = "/api/issues/P%201/attachments" + kFields;
  h.srv.on("POST", path, Response::json(200, kCreated));
  const ToolAnswer a =
      h.tools.call("add_issue_attachment", R"({"issue_id":"P 1","content":")" + base64_of("hello") +
                                               R"(","filename":"docs/2024/trace.log"})");
  ASSERT_TRUE(a.ok()) << a.message;
  EXPECT_EQ(compact(*a.text), compact(kCreated));
  const auto reqs = h.srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method + " " + reqs[0].target, "POST " + path);
  // The token is the test token that the session's environment supplies.
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer perm:test-token");
  // rfind at position 0 tests for a prefix: the content type must start with multipart/form-data
  // and a boundary parameter.
  EXPECT_EQ(reqs[0].header("content-type").value_or("").rfind("multipart/form-data; boundary=", 0), 0u);
  EXPECT_NE(reqs[0].body.find(R"(name="file"; filename="trace.log")"), std::string::npos) << reqs[0].body;
  // The decoded bytes sit between the blank line that ends the part headers and the closing CRLF.
  EXPECT_NE(reqs[0].body.find("\r\n\r\nhello\r\n"), std::string::npos);
  // The staging directory is removed after a successful upload, leaving TMPDIR empty.
  EXPECT_TRUE(is_empty_dir(h.tmp.path()));

  // A refusal by the tracker removes the staging too.
  h.srv.on("POST", path, Response::text(413, "too big"));
  // Empty content is a valid source and is uploaded as an empty part.
  const ToolAnswer refused =
      h.tools.call("add_issue_attachment", R"({"issue_id":"P 1","content":"","filename":"empty.bin"})");
  // -32603 is JSON-RPC's internal-error code; a tracker refusal is reported with the status, the
  // full URL and the body.
  EXPECT_EQ(refused.code, -32603);
  EXPECT_EQ(refused.message, "HTTP 413 from " + h.srv.url() + path + ": too big");
  EXPECT_EQ(h.srv.request_count(), 2u);
  // An empty part shows as the headers' blank line followed at once by the CRLF and the next
  // boundary.
  EXPECT_NE(h.srv.requests()[1].body.find("filename=\"empty.bin\"\r\n\r\n\r\n--"), std::string::npos);
  EXPECT_TRUE(is_empty_dir(h.tmp.path()));
}

TEST(AddAttachment, PlantedStagingEntriesAreRefusedOrTakenOverSafely) {
  Harness h;
  h.srv.on("POST", "/api/issues/P-1/attachments" + kFields, Response::json(200, "[]"));
  TempDir elsewhere;
  // A file outside TMPDIR whose content must survive every case; one plant points a link at it.
  const fs::path victim = elsewhere.path() / "f.txt";
  std::ofstream(victim) << "precious";

  struct Case {
    std::string what;
    std::function<void(const fs::path&)> plant;
    std::string message;  // empty: the upload goes through
    bool planted_stays;
  };
  // Links, regular files and directories open to others are refused with the OS error and left in
  // place. A private directory is taken over and removed afterwards, even when it holds a link
  // where the staged file goes.
  const std::vector<Case> cases = {
      {"symlink to another directory",
       [&](const fs::path& p) { fs::create_directory_symlink(elsewhere.path(), p); },
       "Not a directory (os error 20)", true},
      {"directory others may enter",
       [](const fs::path& p) {
         fs::create_directory(p);
         // 0755 lets group and others read and enter, so the directory is not private.
         fs::permissions(p, fs::perms(0755));
       },
       "Operation not permitted (os error 1)", true},
      {"regular file", [](const fs::path& p) { std::ofstream(p) << "x"; }, "Not a directory (os error 20)",
       true},
      {"private directory with a link as the file",
       [&](const fs::path& p) {
         fs::create_directory(p);
         fs::permissions(p, fs::perms(0700));
         // The link takes the name the staged file will get, so writing through it would overwrite
         // the victim.
         fs::create_symlink(victim, p / "f.txt");
       },
       "Too many levels of symbolic links (os error 40)", false},
      {"private empty directory",
       [](const fs::path& p) {
         fs::create_directory(p);
         fs::permissions(p, fs::perms(0700));
       },
       "", false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    // Planted at the name that this harness's i-th call is expected to use.
    const fs::path staging = h.staging(static_cast<int>(i));
    c.plant(staging);
    // Requests are cleared so that each case counts only its own upload.
    h.srv.clear_requests();
    const ToolAnswer a =
        h.tools.call("add_issue_attachment", R"({"issue_id":"P-1","content":"TWFu","filename":"f.txt"})");
    if (c.message.empty()) {
      EXPECT_TRUE(a.ok()) << a.message;
      EXPECT_EQ(h.srv.request_count(), 1u);
    } else {
      EXPECT_EQ(a.code, -32603);
      EXPECT_EQ(a.message, c.message);
      EXPECT_EQ(h.srv.request_count(), 0u);
    }
    // symlink_status does not follow links, so a planted link is seen as itself and not as the
    // directory it points to.
    EXPECT_EQ(fs::exists(fs::symlink_status(staging)), c.planted_stays);
    // The test removes what stays, so the next case and the final emptiness check start from an
    // empty TMPDIR.
    if (c.planted_stays) fs::remove(staging);
  }
  std::ifstream in(victim);
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  // The victim's content is unchanged, so no case wrote through the link.
  EXPECT_EQ(kept, "precious");
  // elsewhere still holds the victim, so no case removed anything through the directory link.
  EXPECT_TRUE(is_empty_dir(elsewhere.path()) == false);
  EXPECT_TRUE(is_empty_dir(h.tmp.path()));
}

TEST(AddAttachment, SizeLimitIsExactForContentAndFiles) {
  Harness h;
  const std::string path = "/api/issues/P-1/attachments" + kFields;
  h.srv.on("POST", path, Response::json(200, "[]"));
  constexpr std::uint64_t kLimit = vantorel::tools::kMaxAttachmentBytes;
  // The messages below hard-code this value and the value plus one, so the assertion ties them to
  // the constant.
  static_assert(kLimit == 26'214'400);
  TempDir files;
  struct Case {
    bool from_file;
    std::uint64_t size;
  };
  for (const Case& c :
       std::vector<Case>{{false, kLimit}, {false, kLimit + 1}, {true, kLimit}, {true, kLimit + 1}}) {
    SCOPED_TRACE((c.from_file ? "file " : "content ") + std::to_string(c.size));
    h.srv.clear_requests();
    std::string args;
    const fs::path file = files.path() / ("big-" + std::to_string(c.size) + ".bin");
    if (c.from_file) {
      // ftruncate gives the file its exact size without writing its bytes.
      const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.size)), 0);
      ::close(fd);
      args = R"({"issue_id":"P-1","file_path":)" + json_text(file.string()) + "}";
    } else {
      // The limit applies to the decoded bytes, not to the base64 text, which is about a third
      // longer.
      args = R"({"issue_id":"P-1","filename":"big.bin","content":")" + base64_of(std::string(c.size, 'z')) +
             "\"}";
    }
    // 60 seconds instead of the default 20, for encoding and sending this much data.
    const ToolAnswer a = h.tools.call("add_issue_attachment", args, std::chrono::seconds(60));
    if (c.size <= kLimit) {
      ASSERT_TRUE(a.ok()) << a.message;
      EXPECT_EQ(a.text, "[]");
      ASSERT_EQ(h.srv.request_count(), 1u);
      // The multipart body holds the whole file plus the part headers, so it is larger than the
      // limit.
      EXPECT_GT(h.srv.requests()[0].body.size(), kLimit);
      // Without a filename argument, a file upload is named after the file's own last component.
      const std::string name = c.from_file ? file.filename().string() : "big.bin";
      EXPECT_NE(h.srv.requests()[0].body.find("filename=\"" + name + "\""), std::string::npos);
    } else {
      EXPECT_EQ(a.code, -32602);
      // The refusal names the path for a file and 'attachment' for content; 26214401 is kLimit +
      // 1.
      const std::string subject = c.from_file ? file.string() : "attachment";
      EXPECT_EQ(a.message, subject + " is 26214401 bytes, which exceeds the 26214400-byte limit");
      EXPECT_EQ(h.srv.request_count(), 0u);
    }
  }
  EXPECT_TRUE(is_empty_dir(h.tmp.path()));
}

TEST(AddAttachment, FilePathKeepsItsOwnNameAndAClientReadFailureIsTrackerSide) {
  Harness h;
  const std::string path = "/api/issues/P-1/attachments" + kFields;
  h.srv.on("POST", path, Response::json(200, kCreated));
  TempDir files;
  const fs::path file = files.path() / "shot.png";
  std::ofstream(file) << "PNG";
  // A filename is given together with file_path and is not used: the file's own name shot.png is
  // sent.
  const ToolAnswer a =
      h.tools.call("add_issue_attachment", R"({"issue_id":"P-1","filename":"other.txt","file_path":)" +
                                               json_text(file.string()) + "}");
  ASSERT_TRUE(a.ok()) << a.message;
  ASSERT_EQ(h.srv.request_count(), 1u);
  EXPECT_NE(h.srv.requests()[0].body.find("filename=\"shot.png\"\r\n\r\nPNG\r\n"), std::string::npos);

  // A directory passes the size check and fails when the client reads it.
  const ToolAnswer dir = h.tools.call(
      "add_issue_attachment", R"({"issue_id":"P-1","file_path":)" + json_text(files.path().string()) + "}");
  // A directory fails only when it is read, so it gets -32603 and not -32602, and the count stays
  // at the earlier single request.
  EXPECT_EQ(dir.code, -32603);
  // Only the prefix is checked; the OS text after the colon is left open.
  EXPECT_EQ(dir.message.rfind("read " + files.path().string() + ": ", 0), 0u) << dir.message;
  EXPECT_EQ(h.srv.request_count(), 1u);
}

// A file_path that names no regular file is refused without waiting on it (a FIFO without a
// writer) or reading it without end (/dev/zero); one that holds more than it reports (procfs
// reports no size) is read only until it has passed the limit. Either way the server goes on
// answering and still ends on EOF.
TEST(AddAttachment, FilesThatNeverEndAreRefusedAndServingGoesOn) {
  TempDir files;
  const fs::path fifo = files.path() / "pipe";
  // 0600 keeps the FIFO to the test user; mkfifo returns 0 on success.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link = files.path() / "link-to-pipe";
  // The link must be refused like the FIFO itself, so the type check looks at the target and not
  // at the link.
  fs::create_symlink(fifo, link);
  struct Case {
    std::string path;
    std::int64_t code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {fifo.string(), -32603, "read " + fifo.string() + ": Invalid argument"},
      {link.string(), -32603, "read " + link.string() + ": Invalid argument"},
      {"/dev/zero", -32603, "read /dev/zero: Invalid argument"},
      {"/proc/self/pagemap", -32602,
       "/proc/self/pagemap is 26214401 bytes, which exceeds the 26214400-byte limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A fresh harness for each path, so a server stuck on one case cannot affect the next, and
    // each server's exit is checked on its own.
    Harness h;
    h.srv.on("POST", "/api/issues/P-1/attachments" + kFields, Response::json(200, "[]"));
    const ToolAnswer a =
        h.tools.call("add_issue_attachment", R"({"issue_id":"P-1","file_path":)" + json_text(c.path) + "}",
                     std::chrono::seconds(10));
    EXPECT_EQ(a.code, c.code);
    EXPECT_EQ(a.message, c.message);
    EXPECT_EQ(h.srv.request_count(), 0u);

    // A ping with a string id shows the server still reads stdin and answers after the refused
    // call.
    h.tools.process().write_line(R"({"jsonrpc":"2.0","id":"after","method":"ping"})");
    EXPECT_EQ(h.tools.process().read_line(std::chrono::seconds(5)),
              R"({"jsonrpc":"2.0","id":"after","result":{}})");
    // Closing stdin gives EOF; a clean exit with 0 within 10 seconds shows no task is left
    // blocking shutdown.
    h.tools.process().close_stdin();
    const ExitStatus s = h.tools.process().wait(std::chrono::seconds(10));
    EXPECT_TRUE(s.exited);
    EXPECT_EQ(s.code, 0);
  }
}

TEST(AttachmentTools, ListDownloadAndDelete) {
  TempDir tmp;
  FakeServer srv;
  // A base URL with a path: attachment URLs that already carry it are not prefixed twice.
  ToolSession tools(srv.url() + "/tracker/");
  // The base URL ends in a slash and the API path is appended without doubling it: '/tracker/'
  // plus 'api/...' gives '/tracker/api/...'.
  const std::string list = "/tracker/api/issues/P-1/attachments" + kFields;
  // Three entries: a URL already under /tracker, a duplicate id a1 whose URL is outside it, and a
  // relative URL with no leading slash.
  const std::string listed =
      R"([{"id":"a1","name":"f.bin","url":"/tracker/api/files/a1?sign=s","size":4,"mimeType":"application/octet-stream","created":1},
          {"id":"a1","name":"dup","url":"/api/files/dup","size":1,"mimeType":"x","created":1},
          {"id":"e","name":"empty","url":"api/files/e","size":0,"mimeType":"text/plain","created":1}])";
  srv.on("GET", list, Response::json(200, listed));

  // The list passes entries through as given, duplicates included, and fills a missing author with
  // an empty login and fullName.
  EXPECT_EQ(compact(tools.call("list_issue_attachments", R"({"issue_id":"P-1"})").text.value_or("")),
            compact(R"([{"id":"a1","name":"f.bin","url":"/tracker/api/files/a1?sign=s","size":4,
                         "mimeType":"application/octet-stream","created":1,"author":{"login":"","fullName":""}},
                        {"id":"a1","name":"dup","url":"/api/files/dup","size":1,"mimeType":"x","created":1,
                         "author":{"login":"","fullName":""}},
                        {"id":"e","name":"empty","url":"api/files/e","size":0,"mimeType":"text/plain","created":1,
                         "author":{"login":"","fullName":""}}])"));

  struct Case {
    std::string what;
    std::string id;
    std::optional<std::string> content_type;
    std::string body;
    std::string download;  // the requested download target
    std::string result_or_error;
    std::int64_t code = 0;
  };
  // %s is filled by with_type with the content-type suffix, or with nothing when the download had
  // no type.
  const std::string refused =
      "attachment download from " + srv.url() +
      "/tracker/api/files/a1?sign=s returned an HTML page%s instead of file bytes; the "
      "YouTrack web UI was served rather than the file endpoint";
  const auto with_type = [&](const std::string& suffix) {
    std::string m = refused;
    m.replace(m.find("%s"), 2, suffix);
    return m;
  };
  // HTML is refused when the content type is text/html or, with no type, when the body starts with
  // a doctype after whitespace; HTML under another type passes as bytes. size and mimeType come
  // from the listing: the 13-byte HTML body still reports 4. Lookup is by exact id, so 'A1' and
  // 'a1 ' find nothing and download nothing.
  const std::vector<Case> cases = {
      {"bytes", "a1", "application/octet-stream", std::string("\x01\x02\xff\x00", 4),
       "/tracker/api/files/a1?sign=s",
       R"({"id":"a1","name":"f.bin","url":"/tracker/api/files/a1?sign=s","size":4,"mimeType":"application/octet-stream","content_base64":"AQL/AA=="})"},
      {"HTML by content type", "a1", "text/html; charset=UTF-8", "PNG", "/tracker/api/files/a1?sign=s",
       with_type(" (Content-Type: text/html; charset=UTF-8)"), -32603},
      {"HTML body under another type", "a1", "application/octet-stream", "<html></html>",
       "/tracker/api/files/a1?sign=s",
       R"({"id":"a1","name":"f.bin","url":"/tracker/api/files/a1?sign=s","size":4,"mimeType":"application/octet-stream","content_base64":"PGh0bWw+PC9odG1sPg=="})"},
      {"HTML body without a type", "a1", std::nullopt, " \n<!DOCTYPE HTML><html>",
       "/tracker/api/files/a1?sign=s", with_type(""), -32603},
      {"bytes without a type", "a1", std::nullopt, "GIF89a", "/tracker/api/files/a1?sign=s",
       R"({"id":"a1","name":"f.bin","url":"/tracker/api/files/a1?sign=s","size":4,"mimeType":"application/octet-stream","content_base64":"R0lGODlh"})"},
      {"empty file, relative url", "e", "text/plain", "", "/tracker/api/files/e",
       R"({"id":"e","name":"empty","url":"api/files/e","size":0,"mimeType":"text/plain","content_base64":""})"},
      {"id differs in case", "A1", std::nullopt, "", "", "no attachment with id A1 on issue P-1", -32602},
      {"id with a blank", "a1 ", std::nullopt, "", "", "no attachment with id a1  on issue P-1", -32602},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Headers headers;
    if (c.content_type) headers.emplace_back("Content-Type", *c.content_type);
    // Only rows that reach a download register a route; the empty-file row expects
    // /tracker/api/files/e, the base path put before the relative 'api/files/e'.
    if (!c.download.empty()) srv.on("GET", c.download, Response{200, c.body, headers});
    srv.clear_requests();
    const ToolAnswer a =
        tools.call("get_issue_attachment", R"({"issue_id":"P-1","attachment_id":)" + json_text(c.id) + "}");
    // Every row lists first, so the tracker sees the list request and then, when the id is found,
    // one download.
    std::vector<std::string> expected = {"GET " + list};
    if (!c.download.empty()) expected.push_back("GET " + c.download);
    EXPECT_EQ(received(srv), expected);
    if (c.code == 0) {
      ASSERT_TRUE(a.ok()) << a.message;
      // The tool's text is pretty-printed JSON, so the expected text goes through the same
      // printer.
      EXPECT_EQ(*a.text, sablewick::json::to_pretty(boost::json::parse(c.result_or_error)));
    } else {
      EXPECT_EQ(a.code, c.code);
      EXPECT_EQ(a.message, c.result_or_error);
    }
  }

  // Both ids are percent-encoded as path segments: '/' becomes %2F and the blank %20.
  srv.on("DELETE", "/tracker/api/issues/P%2F1/attachments/a%20b", Response{200});
  srv.clear_requests();
  const ToolAnswer del = tools.call("delete_issue_attachment", R"({"issue_id":"P/1","attachment_id":"a b"})");
  EXPECT_EQ(received(srv), std::vector<std::string>{"DELETE /tracker/api/issues/P%2F1/attachments/a%20b"});
  // Delete answers a fixed confirmation carrying the ids as given, not encoded.
  EXPECT_EQ(del.text, "{\n  \"ok\": true,\n  \"issue_id\": \"P/1\",\n  \"attachment_id\": \"a b\"\n}");
  srv.on("DELETE", "/tracker/api/issues/P-1/attachments/zz", Response::text(404, "gone"));
  const ToolAnswer missing =
      tools.call("delete_issue_attachment", R"({"issue_id":"P-1","attachment_id":"zz"})");
  // A tracker 404 on delete is an internal error, not invalid params, and carries the status, URL
  // and body.
  EXPECT_EQ(missing.code, -32603);
  EXPECT_EQ(missing.message, "HTTP 404 from " + srv.url() + "/tracker/api/issues/P-1/attachments/zz: gone");
}

}  // namespace
