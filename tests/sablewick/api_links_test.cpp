// Link entries, the choice of an entry by verb, link changes and attachments.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "api_fixture.hpp"

namespace api = sablewick::api;
namespace json = sablewick::json;
using vtr::test::ApiTest;
using vtr::test::Response;
using vtr::test::Sent;

namespace {

// A decode failure is recorded as a test failure, and an empty vector is returned so that the test
// can still run.
std::vector<api::IssueLink> links_from(std::string_view text) {
  auto links = json::from_text<std::vector<api::IssueLink>>(text);
  if (!links) ADD_FAILURE() << links.error().display();
  return links ? std::move(*links) : std::vector<api::IssueLink>{};
}

// Two entries of one directed type (outward first), a type whose INWARD is spelled in lower
// case, a symmetric type, and an entry with an empty name and an empty outward verb.
constexpr std::string_view kEntries = R"([
  {"id":"L0","direction":"OUTWARD","linkType":{"name":"Depend","sourceToTarget":"depends on","targetToSource":"is required for"}},
  {"id":"L1","direction":"INWARD","linkType":{"name":"Depend","sourceToTarget":"depends on","targetToSource":"is required for"}},
  {"id":"L2","direction":"inward","linkType":{"name":"Subtask","localizedName":"Unteraufgabe","sourceToTarget":"parent for","targetToSource":"subtask of"}},
  {"id":"L3","linkType":{"name":"Relates","sourceToTarget":"relates to","targetToSource":"relates to"}},
  {"id":"L4","direction":"OUTWARD","linkType":{"name":"","sourceToTarget":"","targetToSource":"duplicates"}}
])";

// Both link changes read this listing first, to find the entry whose id they act on.
const std::string kLinksTarget =
    "/api/issues/X-1/links?fields=id,direction,linkType(name,localizedName,sourceToTarget,"
    "targetToSource,directed),issues(idReadable,summary)";

}  // namespace

// The first pass compares the verb with the entry's own direction: targetToSource for INWARD and
// sourceToTarget otherwise. The second pass accepts either verb. The third pass compares the
// type's name or localized name. Every comparison trims white space and ignores ASCII case only,
// so é matches nothing.
TEST(FindLinkTypeByVerb, ThreePassesOverTheEntries) {
  const auto links = links_from(kEntries);
  struct Case {
    const char* verb;
    const char* id;  // nullptr: nothing found
  } cases[] = {
      {"is required for", "L1"},  // own direction first: the INWARD entry, though L0 carries it too
      {"  DEPENDS on\t", "L0"},   // trimmed, ASCII case ignored
      {"parent for", "L2"},       // "inward" in lower case counts as outward
      {"subtask of", "L2"},       // second pass: either verb
      {"duplicates", "L4"},       // second pass; its own (outward) verb is empty
      {"relates", "L3"},          // third pass: the type's name
      {"UNTERAUFGABE", "L2"},     // third pass: the localized name
      {"", "L4"},                 // only an empty name matches an empty verb
      {" \xE3\x80\x80", "L4"},    // all white space
      {"blocks", nullptr},
      {"\xC3\xA9", nullptr},
  };
  for (const auto& c : cases) {
    const auto* found = api::find_link_type_by_verb(links, c.verb);
    if (c.id == nullptr) {
      EXPECT_EQ(found, nullptr) << c.verb;
    } else {
      ASSERT_NE(found, nullptr) << c.verb;
      EXPECT_EQ(found->id, c.id) << c.verb;
    }
  }
  // An empty list of entries gives nullptr.
  EXPECT_EQ(api::find_link_type_by_verb({}, "depends on"), nullptr);
}

// The message lists every non-empty verb from both directions once, sorted by bytes, so "Depends
// on" comes before "depends on". Entries without verbs add nothing, and an empty list shows
// (none). The verb asked for is quoted as given, without trimming.
TEST(UnknownLinkVerbError, ListsEveryVerbSortedByBytesOnce) {
  struct Case {
    std::string_view entries;
    const char* verb;
    const char* message;
  } cases[] = {
      {kEntries, " blocks ",
       "link type ' blocks ' not found; available verbs: depends on, duplicates, is required for, "
       "parent for, relates to, subtask of"},
      {R"([{"linkType":{"sourceToTarget":"relates to","targetToSource":"depends on"}},
           {"linkType":{"sourceToTarget":"Depends on","targetToSource":"parent for"}},
           {"linkType":{"sourceToTarget":"relates to"}}])",
       "x", "link type 'x' not found; available verbs: Depends on, depends on, parent for, relates to"},
      {R"([{"linkType":{"name":"Plain"}}])", "x", "link type 'x' not found; available verbs: (none)"},
      {"[]", "x", "link type 'x' not found; available verbs: (none)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api::unknown_link_verb_error(links_from(c.entries), c.verb).display(), c.message);
  }
}

// Each change reads the listing, picks the entry by verb and then acts on that entry's id. "is
// required for" picks L1, and "Relates" picks L3 by its name in the third pass. The add sends the
// target id in the body, and the remove puts the encoded target id in the path.
TEST_F(ApiTest, LinkChangesPickTheEntryByVerb) {
  srv.on("GET", kLinksTarget, Response::json(200, std::string(kEntries)));
  srv.on("POST", "/api/issues/X-1/links/L1/issues", Response::json(200, "{}"));
  srv.on("DELETE", "/api/issues/X-1/links/L3/issues/X%202", Response{200});

  auto added = run(api::add_issue_link(client(), "X-1", "is required for", "X-2"));
  ASSERT_TRUE(added) << error_text(added);
  auto removed = run(api::remove_issue_link(client(), "X-1", "Relates", "X 2"));
  ASSERT_TRUE(removed) << error_text(removed);
  expect_sent({{"GET", kLinksTarget},
               {"POST", "/api/issues/X-1/links/L1/issues", R"({"idReadable":"X-2"})"},
               {"GET", kLinksTarget},
               {"DELETE", "/api/issues/X-1/links/L3/issues/X%202"}});
}

// The listing is the only request; no POST follows an unknown verb.
TEST_F(ApiTest, AnUnknownVerbStopsAfterTheListing) {
  srv.on("GET", kLinksTarget,
         Response::json(200, R"([{"id":"L0","linkType":{"sourceToTarget":"depends on"}}])"));
  auto r = run(api::add_issue_link(client(), "X-1", "blocks", "X-2"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "link type 'blocks' not found; available verbs: depends on");
  EXPECT_EQ(srv.request_count(), 1u);
}

TEST_F(ApiTest, SummarizeIssueLinksShowsDirectionVerbAndTargets) {
  srv.on("GET", kLinksTarget, Response::json(200, R"([
    {"id":"a","direction":"INWARD","linkType":{"name":"Depend","sourceToTarget":"depends on","targetToSource":"is required for"},
     "issues":[{"idReadable":"X-2"},{"idReadable":"X-3"}]},
    {"id":"b","linkType":{"name":"Relates","sourceToTarget":"relates to"},"issues":[{"idReadable":"X-4"}]},
    {"id":"c","direction":"inward","linkType":{"name":"Subtask","sourceToTarget":"parent for","targetToSource":"subtask of"},
     "issues":[{"idReadable":"X-5"}]},
    {"id":"d","direction":"OUTWARD","linkType":{"name":"Dup"},"issues":[{"idReadable":"X-6"}]},
    {"id":"e","direction":"OUTWARD","linkType":{"name":"Empty","sourceToTarget":"x"},"issues":[]}
  ])"));
  // The verb follows the entry's own direction. A missing direction is reported as OUTWARD, and
  // the lower-case "inward" is kept as written and gets the outward verb. An entry with no verb in
  // its direction has no verb key. An entry with no target issues is left out.
  auto r = run(api::summarize_issue_links(client(), "X-1"));
  ASSERT_TRUE(r) << error_text(r);
  EXPECT_EQ(json::to_pretty(*r), R"([
  {
    "link_type": "Depend",
    "direction": "INWARD",
    "verb": "is required for",
    "targets": [
      "X-2",
      "X-3"
    ]
  },
  {
    "link_type": "Relates",
    "direction": "OUTWARD",
    "verb": "relates to",
    "targets": [
      "X-4"
    ]
  },
  {
    "link_type": "Subtask",
    "direction": "inward",
    "verb": "parent for",
    "targets": [
      "X-5"
    ]
  },
  {
    "link_type": "Dup",
    "direction": "OUTWARD",
    "targets": [
      "X-6"
    ]
  }
])");
}

// The id "A/B é" is encoded as %2F for the slash, %20 for the space and %C3%A9 for the UTF-8 bytes
// of é. A missing direction stays nullopt, and a null directed decodes as false.
TEST_F(ApiTest, LinkAndAttachmentReadsEncodeTheIssueId) {
  const std::string links =
      "/api/issues/A%2FB%20%C3%A9/links?fields=id,direction,linkType(name,"
      "localizedName,sourceToTarget,targetToSource,directed),issues(idReadable,summary)";
  const std::string attachments =
      "/api/issues/A%2FB%20%C3%A9/"
      "attachments?fields=id,name,url,size,mimeType,created,author(login,fullName)";
  srv.on("GET", links, Response::json(200, R"([{"id":"1","linkType":{"name":"Relates"}}])"));
  srv.on("GET", attachments,
         Response::json(200, R"([{"id":"7","name":"a.txt","size":3,"author":{"login":"jo"}}])"));
  srv.on("GET", "/api/issueLinkTypes*", Response::json(200, R"([{"name":"Relates","directed":null}])"));

  auto l = run(api::fetch_issue_links(client(), "A/B \xC3\xA9"));
  ASSERT_TRUE(l) << error_text(l);
  ASSERT_EQ(l->size(), 1u);
  EXPECT_EQ((*l)[0].direction, std::nullopt);
  auto a = run(api::fetch_attachments(client(), "A/B \xC3\xA9"));
  ASSERT_TRUE(a) << error_text(a);
  ASSERT_EQ(a->size(), 1u);
  EXPECT_EQ((*a)[0].author.login, "jo");
  auto t = run(api::fetch_link_types(client()));
  ASSERT_TRUE(t) << error_text(t);
  ASSERT_EQ(t->size(), 1u);
  EXPECT_FALSE((*t)[0].directed);
  expect_sent(
      {{"GET", links},
       {"GET", attachments},
       {"GET", "/api/issueLinkTypes?fields=name,localizedName,sourceToTarget,targetToSource,directed"}});
}

// Both ids in each path are encoded: the space in the attachment id and the slash in the work item
// id.
TEST_F(ApiTest, RemovalsOfAttachmentsAndWorkItemsEncodeBothIds) {
  srv.on("DELETE", "*", Response{204});
  ASSERT_TRUE(run(api::remove_attachment(client(), "X-1", "7-1 a")));
  ASSERT_TRUE(run(api::remove_work_item(client(), "X-1", "w/1")));
  expect_sent({{"DELETE", "/api/issues/X-1/attachments/7-1%20a"},
               {"DELETE", "/api/issues/X-1/timeTracking/workItems/w%2F1"}});
}

namespace {

// A file in a fresh temporary directory, removed with it.
struct TempFile {
  // mkdtemp creates the directory under a unique name in place of the XXXXXX. The file is opened
  // in binary mode so its bytes are written unchanged.
  explicit TempFile(std::string_view name, std::string_view content) {
    char tmpl[] = "/tmp/vtr-upload-XXXXXX";
    dir = ::mkdtemp(tmpl);
    path = dir + "/" + std::string(name);
    std::ofstream(path, std::ios::binary) << content;
  }
  // remove_all also deletes anything the tests add to the directory, such as the FIFO and the
  // symlink.
  ~TempFile() { std::filesystem::remove_all(dir); }
  std::string dir, path;
};

const std::string kUploadTarget =
    "/api/issues/X%201/attachments?fields=id,name,url,size,mimeType,created,author(login,fullName)";

}  // namespace

TEST_F(ApiTest, UploadSendsOneFilePartAndReadsTheCreatedAttachments) {
  // The content contains a NUL, a CR LF and a boundary-like "--x", and it must reach the server
  // byte for byte inside the form.
  const std::string content("%PDF\0\r\n--x", 10);
  TempFile file("report 1.pdf", content);
  srv.on("POST", kUploadTarget, Response::json(200, R"([{"id":"9","name":"report 1.pdf","size":10}])"));

  // The file's size is 10 and the limit is 10; only a size above the limit is refused.
  auto read = api::read_attachment_file(file.path, 10);  // a file of exactly the limit is taken
  ASSERT_TRUE(read);
  auto r = run(api::upload_attachment(client(), "X 1", std::move(*read)));
  ASSERT_TRUE(r) << error_text(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].id, "9");

  const auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& req = reqs[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, kUploadTarget);
  EXPECT_EQ(req.header("authorization"), "Bearer tok");
  EXPECT_EQ(req.header("accept"), "application/json");
  const std::string type = req.header("content-type").value_or("");
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
  const std::string boundary = type.substr(prefix.size());
  // The body is the head, then the raw bytes, then the tail, as single_file_frame builds them.
  EXPECT_EQ(req.body,
            "--" + boundary +
                "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"report 1.pdf\"\r\n\r\n" +
                content + "\r\n--" + boundary + "--\r\n");
}

// Only a regular file is read, links followed; nothing waits on a FIFO or reads a device or a
// growing file without end.
TEST(ReadAttachmentFile, RefusesAnythingButARegularFileWithinTheLimit) {
  TempFile file("ten.bin", "0123456789");
  const std::string fifo = file.dir + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = file.dir + "/link.bin";
  std::filesystem::create_symlink(file.path, link);
  // The two-character constructor keeps the NUL, and such a path is refused with Invalid argument
  // instead of opening file.path.
  const std::string cut = file.path + std::string("\0x", 2);  // taken whole, not cut at the NUL
  struct Case {
    std::string path;
    std::uint64_t limit;
    std::optional<std::uint64_t> too_large;  // the size that FileTooLarge reports
    std::string error;                       // neither: the file is read
  } cases[] = {
      {file.path, 10, std::nullopt, ""},
      {link, 10, std::nullopt, ""},
      {file.path, 9, 10, ""},
      // procfs files report no size: the read stops one byte past the limit.
      {"/proc/self/status", 100, 101, ""},
      {file.dir + "/nope", 10, std::nullopt, "read " + file.dir + "/nope: No such file or directory"},
      {file.dir + "/..", 10, std::nullopt, "read " + file.dir + "/..: Is a directory"},
      {cut, 10, std::nullopt, "read " + cut + ": Invalid argument"},
      {fifo, 10, std::nullopt, "read " + fifo + ": Invalid argument"},
      {"/dev/zero", 10, std::nullopt, "read /dev/zero: Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto r = api::read_attachment_file(c.path, c.limit);
    // On success the part's filename must be the name used in the path, which for the symlink is
    // link.bin, followed by the ten bytes and the start of the tail.
    if (c.error.empty() && !c.too_large) {
      ASSERT_TRUE(r);
      EXPECT_NE(r->body.find("filename=\"" + std::filesystem::path(c.path).filename().string() +
                             "\"\r\n\r\n0123456789\r\n--"),
                std::string::npos)
          << r->body;
      continue;
    }
    ASSERT_FALSE(r);
    if (c.too_large) {
      // The error is a variant: FileTooLarge carries the size that was found, and ApiError carries
      // the system's message.
      const auto* big = std::get_if<api::FileTooLarge>(&r.error());
      ASSERT_NE(big, nullptr);
      EXPECT_EQ(big->size, *c.too_large);
    } else {
      const auto* error = std::get_if<api::ApiError>(&r.error());
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->display(), c.error);
    }
  }
}

TEST_F(ApiTest, UploadIsSentOnceAndItsAnswerDecoded) {
  TempFile empty("empty.txt", "");
  const auto form = [&] {
    auto read = api::read_attachment_file(empty.path, 10);
    if (!read) ADD_FAILURE() << "no form";
    return read ? std::move(*read) : api::AttachmentFile{};
  };
  // A 500 comes back as an error that carries the status, the full URL and the response body text.
  srv.on("POST", kUploadTarget, Response::text(500, "disk full"));
  auto refused = run(api::upload_attachment(client(), "X 1", form()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "HTTP 500 from " + url(kUploadTarget) + ": disk full");
  ASSERT_EQ(srv.request_count(), 1u);  // never repeated
  // An empty file still makes a full part: the head, no bytes, and then the tail's CR LF.
  EXPECT_NE(srv.requests()[0].body.find("filename=\"empty.txt\"\r\n\r\n\r\n--"), std::string::npos);

  // An object where a list of created attachments is expected fails decoding.
  srv.on("POST", kUploadTarget, Response::json(200, R"({"id":"9"})"));
  auto object = run(api::upload_attachment(client(), "X 1", form()));
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error().display(), "decode response from " + url(kUploadTarget) +
                                          ": invalid type: map, expected a sequence at line 1 column 0");
}

// A body is refused as HTML when its Content-Type is text/html, or, with no Content-Type, when it
// starts with a doctype after leading white space, ignoring case. A declared non-HTML type lets
// even HTML bytes through. The message includes the Content-Type only when there is one.
TEST_F(ApiTest, DownloadRefusesAnHtmlPage) {
  struct Case {
    Response answer;
    std::optional<std::string> error;  // none: the body comes back
  } cases[] = {
      {Response{200, "%PDF-1.7", {{"Content-Type", "application/pdf"}}}, std::nullopt},
      {Response{200, "<!DOCTYPE html><html></html>", {{"Content-Type", "application/octet-stream"}}},
       std::nullopt},
      {Response{200, "\x89PNG\r\n", {}}, std::nullopt},
      {Response{200, "<p>hi</p>", {{"Content-Type", "text/html; charset=UTF-8"}}},
       " (Content-Type: text/html; charset=UTF-8)"},
      {Response{200, "\n  <!DOCTYPE HTML>", {}}, ""},
  };
  for (auto& c : cases) {
    srv.on("GET", "/files/a.pdf", c.answer);
    auto r = run(api::download_attachment(client(), "files/a.pdf"));
    if (!c.error) {
      ASSERT_TRUE(r) << error_text(r);
      EXPECT_EQ(*r, c.answer.body);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(),
                "attachment download from " + url("/files/a.pdf") + " returned an HTML page" + *c.error +
                    " instead of file bytes; the YouTrack web UI was served rather than the file endpoint");
    }
  }
  const auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), std::size(cases));
  EXPECT_EQ(reqs[0].header("accept"), "*/*");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer tok");
}
