#include "files/inbound_upload.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json/lifted_json.h"
#include "common/text/base64.h"
#include "files/log_capture.h"
#include "support/replace_all.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::replaceAll;
using Files = std::map<std::string, std::string>;

// Bad JSON is reported as a non-fatal failure with its text, and an empty RawJson is returned so
// that the empty optional is not dereferenced.
RawJson raw(std::string_view text) {
  auto parsed = RawJson::fromText(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : RawJson();
}

// Every entry of a directory, temporary files included, with its contents.
Files filesIn(const fs::path& dir) {
  Files files;
  // A directory that was never created reads as an empty map, so a case that saves nothing can
  // simply expect `{}`.
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

mode_t currentUmask() {
  // The mask can only be read by setting it, hence the second call that puts it back. Between the
  // two calls the whole process runs with mask 0, so no other thread should create files then.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

class InboundUpload : public ::testing::Test {
 protected:
  test::TempDir temp{"orvane-uploads"};
  // Only the path is built here; creating the directory is left to the code under test. It must be
  // declared after `temp`, which it reads, and it is not const because a test may point it
  // elsewhere.
  std::string dir = (temp.path() / "uploads").string();
  test::LogCapture log;

  // `$DIR` in the expected text stands for the upload directory.
  std::string rewrite(std::string_view params) {
    // `dir` is read at call time, so a test that changes it must do so before calling this.
    return extractUploadFiles(raw(params), dir).text();
  }
  // The path is inserted without JSON escaping, so the comparison relies on a temporary path that
  // has no quotes or backslashes.
  std::string expand(std::string_view text) { return replaceAll(std::string(text), "$DIR", dir); }
};

TEST_F(InboundUpload, RewritesParamsAndSavesFiles) {
  struct Case {
    const char* name;
    const char* params;
    const char* expected;
    // The complete expected content of the directory: a leftover temporary file fails the case as
    // surely as a missing upload.
    Files files;
  };
  const std::string hi = encodeBase64("hi"), bye = encodeBase64("bye");
  // Expected texts have sorted keys: `z`, `a`, `message` come back as `a`, `message`, `z`. "aGk="
  // holds "hi" (size 2) and "Ynll" holds "bye" (size 3). Parts from the message come before those
  // from attachments. An attachment that cannot be saved is dropped, while an inline part that
  // cannot be saved stays as it was. A saved part is rebuilt, so its `caption` or `mime_type` is
  // gone. For the name "/", the part says "file-/" but the file on disk is "file-".
  const Case cases[] = {
      {"empty attachments only lose the key",
       R"({"attachments":[],"z":1,"a":{"y":2,"b":1},"message":"m"})",
       R"({"a":{"b":1,"y":2},"message":"m","z":1})",
       {}},
      {"a text message gains a text part before the file",
       R"({"message":"hello ","attachments":[{"base64":"aGk=","file_name":"hi.txt","mime_type":"text/plain"}]})",
       R"({"message":{"content":{"parts":[{"format":"plain","text":"hello ","type":"text"},{"file_name":"hi.txt","file_path":"$DIR/hi.txt","size":2,"type":"file"}]}}})",
       {{"hi.txt", "hi"}}},
      {"a blank message leaves only the file",
       R"({"message":"  \t ","attachments":[{"base64":"aGk=","file_name":"hi.txt"}]})",
       R"({"message":{"content":{"parts":[{"file_name":"hi.txt","file_path":"$DIR/hi.txt","size":2,"type":"file"}]}}})",
       {{"hi.txt", "hi"}}},
      {"a message of Unicode blanks leaves only the file",
       "{\"message\":\"\u00a0\u3000 "
       "\",\"attachments\":[{\"base64\":\"aGk=\",\"file_name\":\"hi.txt\"}]}",
       R"({"message":{"content":{"parts":[{"file_name":"hi.txt","file_path":"$DIR/hi.txt","size":2,"type":"file"}]}}})",
       {{"hi.txt", "hi"}}},
      {"a rebuilt message object keeps its object parts only",
       R"({"message":{"role":"user","content":{"extra":1,"parts":[{"type":"text","text":"t"},7,{"type":"file","base64":"Ynll","file_name":"b"}]}},"attachments":[{"base64":"aGk=","file_name":"a"}]})",
       R"({"message":{"content":{"parts":[{"text":"t","type":"text"},{"file_name":"b","file_path":"$DIR/b","size":3,"type":"file"},{"file_name":"a","file_path":"$DIR/a","size":2,"type":"file"}]}}})",
       {{"a", "hi"}, {"b", "bye"}}},
      {"inline parts alone keep the message's other keys",
       R"({"message":{"role":"user","content":{"extra":1,"parts":[{"base64":"aGk=","file_name":"a","caption":"c"},{"base64":""},{"base64":null},{"base64":"aGk","file_name":"short"},7]}}})",
       R"({"message":{"content":{"extra":1,"parts":[{"file_name":"a","file_path":"$DIR/a","size":2,"type":"file"},{"base64":""},{"base64":null},{"base64":"aGk","file_name":"short"},7]},"role":"user"}})",
       {{"a", "hi"}}},
      {"a message without content parts gives way to the files",
       R"({"message":{"role":"user","content":{"text":"x"}},"attachments":[{"base64":"aGk=","file_name":"a"}]})",
       R"({"message":{"content":{"parts":[{"file_name":"a","file_path":"$DIR/a","size":2,"type":"file"}]}}})",
       {{"a", "hi"}}},
      {"no message at all gets one",
       R"({"attachments":[{"base64":"aGk=","file_name":"a"}]})",
       R"({"message":{"content":{"parts":[{"file_name":"a","file_path":"$DIR/a","size":2,"type":"file"}]}}})",
       {{"a", "hi"}}},
      {"unsaveable attachments are dropped and the message stays",
       R"({"message":"m","attachments":[1,"x",{"file_name":"nobase"},{"base64":"aGk","file_name":"nopad"},{"base64":"a!k=","file_name":"bad"},{"base64":"aGk=","file_name":".."},{"base64":"aGk=","file_name":"."},{"base64":"aGk=","file_name":"nul\u0000byte"}]})",
       R"({"message":"m"})",
       {}},
      {"attachments that are not a list stay",
       R"({"attachments":{"base64":"aGk="},"message":"m"})",
       R"({"attachments":{"base64":"aGk="},"message":"m"})",
       {}},
      {"names are cut to their last element",
       R"({"attachments":[{"base64":"aGk=","file_name":"../../etc/passwd"},{"base64":"Ynll","file_name":"a/b/"},{"base64":"aGk=","file_name":"/"}]})",
       R"({"message":{"content":{"parts":[{"file_name":"passwd","file_path":"$DIR/passwd","size":2,"type":"file"},{"file_name":"b","file_path":"$DIR/b","size":3,"type":"file"},{"file_name":"file-/","file_path":"$DIR/file-","size":2,"type":"file"}]}}})",
       {{"passwd", "hi"}, {"b", "bye"}, {"file-", "hi"}}},
      {"the same name twice: the last write wins, both parts name it",
       R"({"attachments":[{"base64":"aGk=","file_name":"same"},{"base64":"Ynll","file_name":"x/same"}]})",
       R"({"message":{"content":{"parts":[{"file_name":"same","file_path":"$DIR/same","size":2,"type":"file"},{"file_name":"same","file_path":"$DIR/same","size":3,"type":"file"}]}}})",
       {{"same", "bye"}}},
      {"line breaks inside base64 are skipped",
       R"({"attachments":[{"base64":"Yn\r\nll\n","file_name":"nl"}]})",
       R"({"message":{"content":{"parts":[{"file_name":"nl","file_path":"$DIR/nl","size":3,"type":"file"}]}}})",
       {{"nl", "bye"}}},
      {"an empty file is saved",
       R"({"attachments":[{"base64":"\n","file_name":"empty"}]})",
       R"({"message":{"content":{"parts":[{"file_name":"empty","file_path":"$DIR/empty","size":0,"type":"file"}]}}})",
       {{"empty", ""}}},
      {"a repeated key keeps its last value",
       R"({"k":1,"k":2,"n":1.5,"big":12345678901234567})",
       R"({"big":12345678901234567,"k":2,"n":1.5})",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows reuse names such as "a", so files from the previous row would otherwise show up in this
    // row's listing.
    fs::remove_all(dir);
    EXPECT_EQ(rewrite(c.params), expand(c.expected));
    EXPECT_EQ(filesIn(dir), c.files);
  }
}

TEST_F(InboundUpload, ParamsThatAreNotAnObjectComeBackByteForByte) {
  // The array's object has `b` before `a`; getting that order back shows the text was passed
  // through and not parsed and dumped again.
  for (const char* params : {R"([{"b":1,"a":2}])", R"("text")", "null", "17", "true"}) {
    EXPECT_EQ(extractUploadFiles(raw(params), dir).text(), params);
  }
  EXPECT_TRUE(extractUploadFiles(RawJson(), dir).empty());
  // Holds only because the fixture does not create the directory; it shows that such params cause
  // no disk work at all.
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(InboundUpload, NamesAFileWithoutANameByTheClock) {
  // A number, an empty string and a missing key must all lead to a generated name. Each fragment
  // brings its own leading comma because it is spliced in right after the base64 value.
  for (const char* name : {R"(,"file_name":7)", R"(,"file_name":"")", ""}) {
    fs::remove_all(dir);
    const auto out = rewrite(std::string(R"({"attachments":[{"base64":"aGk=")") + name + "}]}");
    // The match keeps iterators into `out`, so `out` has to be a named string that outlives it.
    std::smatch match;
    ASSERT_TRUE(
        std::regex_search(out, match, std::regex(R"re("file_name":"(upload-[0-9]{19})")re")))
        << out;
    // The generated name cannot be predicted, so it is taken from the JSON and must equal the name
    // on disk.
    EXPECT_EQ(filesIn(dir), (Files{{match[1], "hi"}}));
  }
}

TEST_F(InboundUpload, LogsEachSavedFile) {
  (void)rewrite(R"({"attachments":[{"base64":"Ynll","file_name":"a b"}]})");
  const auto lines = log.linesWith("uploaded file saved");
  // Fatal, since the checks below index `lines[0]`.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::HasSubstr("level=INFO"));
  // The space in the name shows that the path is quoted in the record; size=3 is the length of
  // "bye".
  EXPECT_THAT(lines[0], ::testing::HasSubstr("path=\"" + dir + "/a b\" size=3"));
}

TEST_F(InboundUpload, CreatesTheDirectoryWithItsParents) {
  // None of these three levels exists beforehand, so creating just the last one would fail.
  dir = (temp.path() / "deep" / "er" / "uploads").string();
  (void)rewrite(R"({"attachments":[{"base64":"aGk=","file_name":"a"}]})");
  EXPECT_EQ(filesIn(dir), (Files{{"a", "hi"}}));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The process mask trims the requested mode: 0755 stays 0755 under a mask of 022 and becomes
  // 0700 under 077. The 0777 strips the file type bits from `st_mode`.
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~currentUmask());
}

TEST_F(InboundUpload, NeverWritesThroughAPlantedLink) {
  const auto outside = temp.write("outside/target", "precious");
  // A link in place of the file.
  fs::create_directories(dir);
  // Opening `a` for writing in the ordinary way would follow the link and overwrite the target.
  // The attachment has to be dropped instead, leaving the plain message.
  fs::create_symlink(outside, fs::path(dir) / "a");
  EXPECT_EQ(rewrite(R"({"attachments":[{"base64":"aGk=","file_name":"a"}],"message":"m"})"),
            R"({"message":"m"})");
  // A link in place of the directory.
  fs::remove_all(dir);
  // The upload is now named "target", like the file in the linked directory, so following the
  // directory link would replace "precious".
  fs::create_symlink(outside.parent_path(), dir);
  EXPECT_EQ(rewrite(R"({"attachments":[{"base64":"aGk=","file_name":"target"}],"message":"m"})"),
            R"({"message":"m"})");
  // Covers both attempts: the content is unchanged and no extra file, temporary or not, was left
  // next to it.
  EXPECT_EQ(filesIn(outside.parent_path()), (Files{{"target", "precious"}}));
  EXPECT_TRUE(log.linesWith("uploaded file saved").empty());
}

// Params read from a large message keep their files' texts in the message: the rewrite reads
// them there, and gives the bytes and files that the whole tree gives, unsaved texts written
// back as they were.
TEST_F(InboundUpload, ReadsTextsWhereTheyLieAsFromTheTree) {
  const std::string largeFile(3 * 1024 * 1024 + 2, '\x7f');  // many pieces of text
  const std::string large = encodeBase64(largeFile);
  const std::string cases[] = {
      R"({"message":"m","attachments":[{"base64":"aGk=","file_name":"a"},{"base64":"Ynl\/lZQ==","file_name":"b"}]})",
      R"({"message":{"role":"u","content":{"parts":[{"base64":"aGk","file_name":"short"},{"base64":"a!k=","file_name":"bad"},{"base64":"Yn\r\nll\n","file_name":"nl"},{"base64":"aGk=\u003c","x":"<"}]}}})",
      R"({"attachments":[{"base64":")" + large + R"(","file_name":"large"}],"z":[1.50,-0]})",
      R"({"attachments":[{"base64":"aGk=","base64":"Ynll","file_name":"twice"}],"message":"  "})",
      R"([{"base64":"aGVsbG8="}])",
  };
  for (const std::string& params : cases) {
    SCOPED_TRACE(params.substr(0, 80));
    const auto message = std::make_shared<const std::string>(params);
    auto span = json::scanValue(*message);
    ASSERT_TRUE(span);
    auto lifted = json::parseLifted(*message, *span, message, {"base64", 4});
    ASSERT_TRUE(lifted && lifted->lifted);

    fs::remove_all(dir);
    const std::string fromTree = rewrite(params);
    const Files treeFiles = filesIn(dir);
    fs::remove_all(dir);
    EXPECT_EQ(extractUploadFiles(RawJson::lifted(std::move(*lifted)), dir).text(), fromTree);
    EXPECT_EQ(filesIn(dir), treeFiles);
    if (treeFiles.count("large") != 0) {
      EXPECT_TRUE(treeFiles.at("large") == largeFile);
    }
  }
}

}  // namespace
}  // namespace orvane
