#include "kb/kb_download.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common/files/safe_file.h"
#include "common/json/lifted_json.h"
#include "common/text/base64.h"
#include "kb/download_fixture.h"
#include "support/file_size_limit.h"
#include "support/replace_all.h"

namespace orvane {
namespace {

using nlohmann::json;
using test::exists;
using test::readFile;

// The time that clockSeconds returns in these tests; a taken q1.pdf therefore becomes
// 1765432100_q1.pdf.
constexpr int64_t kSavedAt = 1765432100;

// The members are rebuilt for each test, so names taken or paths recorded in one test do not
// affect another.
class SaveDownloadedFile : public ::testing::Test {
 protected:
  SaveDownloadedFile() {
    place.defaultDir = tmp / "kb_downloads";
    place.clockSeconds = [] { return kSavedAt; };
    place.recordSaved = [this](const std::string& path, const FileStamp&) {
      recorded.push_back(path);
    };
  }

  // The size is independent of the content, so tests can let the two disagree. A null size leaves
  // the key out instead of sending null.
  static json cloudResult(const std::string& fileName, const std::string& content = "hello",
                          json size = 5) {
    json data = {{"base64", encodeBase64(content)}, {"file_name", fileName}};
    if (!size.is_null()) data["size"] = size;
    return {{"success", true}, {"data", data}};
  }

  // Without args no directory is named, and the file goes to place.defaultDir.
  json save(const json& result, const std::optional<json>& args = std::nullopt) {
    return saveDownloadedFile(result, args, place);
  }

  json saveInto(const std::string& dir, const json& result) {
    return save(result, json{{"dir", dir}});
  }

  static json failure(const std::string& error) { return {{"success", false}, {"error", error}}; }

  test::TmpRootDir tmp;
  DownloadPlace place;
  std::vector<std::string> recorded;  // files handed to the cleanup one by one
};

TEST_F(SaveDownloadedFile, ReportsTheLocalPathInsteadOfTheContent) {
  // The size 99 contradicts the 5 bytes of "hello" on purpose: data.size repeats the cloud's
  // number, the output text the bytes decoded.
  const json out = save(cloudResult("q1.pdf", "hello", 99));
  const std::string path = tmp / "kb_downloads/q1.pdf";
  EXPECT_EQ(out,
            (json{{"success", true},
                  {"output", "已下载到 " + path +
                                 " (5 bytes)。可用 pdftotext/pandoc/python 等工具处理该文件。"},
                  {"data", {{"path", path}, {"file_name", "q1.pdf"}, {"size", 99}}}}));
  EXPECT_EQ(readFile(path), "hello");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0644u & ~[] {
        // umask can be read only by setting it, so it is put back at once. With a mask of 022 the
        // expected mode is 0644, with 077 it is 0600.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
      }());
  EXPECT_TRUE(recorded.empty()) << "the default directory is managed whole from start-up on";
}

TEST_F(SaveDownloadedFile, KeepsOnlyTheLastElementOfTheName) {
  struct Case {
    std::string name;
    std::string savedAs;
    std::string fileName;
  };
  const std::string stamp = std::to_string(kSavedAt);
  const std::vector<Case> cases = {
      {"reports/q1.pdf", "q1.pdf", "q1.pdf"},
      {"C:\\docs\\q2.pdf", "q2.pdf", "q2.pdf"},
      {"a\\b/c\\q3.pdf", "q3.pdf", "q3.pdf"},
      {"reports/", "download_" + stamp, "download_" + stamp},
      {"C:\\docs\\", stamp + "_download_" + stamp, "download_" + stamp},  // taken just above
      {".", stamp + "_.", "."},
      {"..", stamp + "_..", ".."},
  };
  for (const auto& c : cases) {
    const json out = save(cloudResult(c.name));
    ASSERT_EQ(out["success"], true) << c.name << ": " << out.dump();
    const std::string path = tmp / ("kb_downloads/" + c.savedAs);
    EXPECT_EQ(out["data"]["path"], path) << c.name;
    EXPECT_EQ(out["data"]["file_name"], c.fileName) << c.name;
    EXPECT_EQ(readFile(path), "hello") << c.name;
  }
}

TEST_F(SaveDownloadedFile, ATakenNameGetsTheTimeInFrontOfIt) {
  // The first save takes the plain name, which pushes the second to the prefixed one.
  ASSERT_EQ(save(cloudResult("q1.pdf", "first"))["success"], true);
  const json out = save(cloudResult("q1.pdf", "second"));
  const std::string prefixed = tmp / ("kb_downloads/" + std::to_string(kSavedAt) + "_q1.pdf");
  EXPECT_EQ(out["data"]["path"], prefixed);
  EXPECT_EQ(out["data"]["file_name"], "q1.pdf");
  EXPECT_EQ(readFile(tmp / "kb_downloads/q1.pdf"), "first");
  EXPECT_EQ(readFile(prefixed), "second");
  // No third check: the prefixed name is written over within the same second.
  EXPECT_EQ(save(cloudResult("q1.pdf", "third"))["data"]["path"], prefixed);
  EXPECT_EQ(readFile(prefixed), "third");
}

TEST_F(SaveDownloadedFile, UsesTheDirectoryTheAgentNamesAndRecordsItsFilesOnly) {
  // Neither level exists yet; both are created by the save. The trimming in the next call covers
  // the no-break space U+00A0 as well as tab and line break.
  const std::string papers = tmp / "papers/arxiv-2026";
  const json out = saveInto(" \t" + papers + "\u00a0\n", cloudResult("a.pdf"));
  EXPECT_EQ(out["data"]["path"], papers + "/a.pdf");
  EXPECT_EQ(readFile(papers + "/a.pdf"), "hello");
  EXPECT_EQ(recorded, std::vector<std::string>{papers + "/a.pdf"});

  // The path is cleaned, and the file is recorded where it really is, reached through a link.
  const std::string untidy = tmp.path() + "//papers/./x/../arxiv-2026/";
  // x was never created, so x/.. has to be resolved in the text of the path and not by the file
  // system.
  EXPECT_EQ(saveInto(untidy, cloudResult("b.pdf"))["data"]["path"], papers + "/b.pdf");
  EXPECT_EQ(recorded.back(), papers + "/b.pdf");
  ASSERT_EQ(::symlink(papers.c_str(), (tmp / "link").c_str()), 0);
  // The reported path keeps the link as the agent named it, while the recorded one is resolved.
  EXPECT_EQ(saveInto(tmp / "link", cloudResult("c.pdf"))["data"]["path"], tmp / "link/c.pdf");
  EXPECT_EQ(recorded.back(), papers + "/c.pdf");
}

TEST_F(SaveDownloadedFile, FallsBackToTheDefaultWhenDirIsNoText) {
  for (const json& dir : {json(42), json(""), json("  \t "), json(nullptr), json::array()}) {
    const json out = save(cloudResult("d.pdf"), json{{"dir", dir}});
    EXPECT_EQ(out["success"], true) << dir;
    // Only the directory is compared: the first d.pdf gets its plain name, the later ones the
    // time-prefixed name.
    EXPECT_EQ(out["data"]["path"].get<std::string>().rfind(tmp / "kb_downloads/", 0), 0u) << dir;
  }
  EXPECT_EQ(save(cloudResult("e.pdf"), json::object())["success"], true);
  EXPECT_TRUE(recorded.empty());
}

TEST_F(SaveDownloadedFile, RefusesEveryDirOutsideTmp) {
  // The check applies to the trimmed and cleaned path: "/tmp/a/.." becomes "/tmp" and " /etc"
  // becomes "/etc". /tmp itself is refused too, since a directory below it is required.
  for (const std::string& dir : std::vector<std::string>{
           "/tmpx", "/TMP/x", "/tmp", "tmp/x", "/tmp/../etc", "/tmp/", "/tmp/.", "/tmp//",
           "/tmp/a/..", tmp.path() + "/../..", " /etc", "/var/tmp/x"}) {
    EXPECT_EQ(saveInto(dir, cloudResult("x.pdf")), failure("dir must start with /tmp/")) << dir;
  }
  EXPECT_TRUE(recorded.empty());
}

TEST_F(SaveDownloadedFile, RefusesADirThatALinkLeadsOutOfTmp) {
  // The process id keeps parallel runs from looking at the same name in the root directory.
  const std::string unique = "/orvane-kb-must-not-exist-" + std::to_string(::getpid());
  ASSERT_EQ(::symlink("/", (tmp / "to-root").c_str()), 0);
  ASSERT_EQ(::symlink("/tmp", (tmp / "to-tmp").c_str()), 0);
  ASSERT_EQ(::symlink(tmp.path().c_str(), (tmp / "to-self").c_str()), 0);

  // As text these paths all begin with /tmp/, so only resolving the links can tell that they lead
  // to / or to /tmp itself.
  for (const std::string& dir : {tmp / ("to-root" + unique), tmp / "to-root", tmp / "to-tmp",
                                 tmp / "to-tmp/." /* cleans to .../to-tmp */}) {
    EXPECT_EQ(saveInto(dir, cloudResult("x.pdf")), failure("dir must start with /tmp/")) << dir;
  }
  EXPECT_FALSE(exists(unique)) << "nothing is created where the link leads";

  // A link that stays below /tmp is followed.
  const json out = saveInto(tmp / "to-self/inner", cloudResult("x.pdf"));
  EXPECT_EQ(out["success"], true) << out.dump();
  // to-self points back at the temporary root, so the file lands in inner directly below it.
  EXPECT_EQ(readFile(tmp / "inner/x.pdf"), "hello");
}

TEST_F(SaveDownloadedFile, NeverWritesThroughALinkAtTheFileName) {
  const std::string dir = tmp / "d";
  const std::string victim = tmp / "victim";
  // The known content shows afterwards whether a save wrote through the link.
  test::writeFile(victim, "precious");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(victim.c_str(), (dir + "/q1.pdf").c_str()), 0);

  // A link counts as a taken name, so the time-prefixed name is used.
  const json out = saveInto(dir, cloudResult("q1.pdf"));
  EXPECT_EQ(out["data"]["path"], dir + "/" + std::to_string(kSavedAt) + "_q1.pdf");
  EXPECT_EQ(readFile(victim), "precious");

  // When that name is a link too, the save fails.
  ASSERT_EQ(::symlink(victim.c_str(), (dir + "/" + std::to_string(kSavedAt) + "_q2.pdf").c_str()),
            0);
  ASSERT_EQ(::symlink(victim.c_str(), (dir + "/q2.pdf").c_str()), 0);
  // The text is that of ELOOP, which open gives when it is told not to follow a link at the last
  // element.
  EXPECT_EQ(saveInto(dir, cloudResult("q2.pdf")),
            failure("write file: open " + dir + "/" + std::to_string(kSavedAt) +
                    "_q2.pdf: too many levels of symbolic links"));
  EXPECT_EQ(readFile(victim), "precious");
}

TEST_F(SaveDownloadedFile, NeverWritesIntoSomethingOtherThanARegularFile) {
  const std::string dir = tmp / "d";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  // A directory at the plain name counts as taken and sends the save on to the prefixed name,
  // where the pipe waits.
  ASSERT_EQ(::mkdir((dir + "/q1.pdf").c_str(), 0755), 0);
  const std::string fifo = dir + "/" + std::to_string(kSavedAt) + "_q1.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Opening a pipe nobody reads must not hang the call.
  const json out = saveInto(dir, cloudResult("q1.pdf"));
  EXPECT_EQ(out["success"], false);
  // Only the beginning is compared; the system's reason after the path is left open.
  EXPECT_EQ(out["error"].get<std::string>().rfind("write file: open " + fifo + ": ", 0), 0u)
      << out.dump();
}

TEST_F(SaveDownloadedFile, CutsTheReportedSizeAndCountsTheDecodedBytes) {
  struct Case {
    json size;
    int64_t reported;
  };
  int n = 0;
  // Fractions are cut toward zero, so -3.9 gives -3. A missing size or a text gives 0, and numbers
  // beyond int64_t, such as 1e300 or 2^64 - 1, stop at INT64_MAX.
  for (const auto& c : std::vector<Case>{{12.7, 12},
                                         {-3.9, -3},
                                         {json(nullptr), 0},
                                         {"12", 0},
                                         {json(7), 7},
                                         {1e300, INT64_MAX},
                                         {json(18446744073709551615u), INT64_MAX}}) {
    // Each row gets its own name, s0, s1 and so on, so no save meets a taken one.
    const json result = cloudResult("s" + std::to_string(n++), "abc", c.size);
    const json out = save(result);
    EXPECT_EQ(out["data"]["size"], c.reported) << c.size;
    EXPECT_NE(out["output"].get<std::string>().find(" (3 bytes)。"), std::string::npos);
  }
}

TEST_F(SaveDownloadedFile, PassesOtherResultsThroughUnchanged) {
  // A result is treated as a download only if success is the boolean true and data is an object.
  // The text "true", a missing success or a text as data is handed back untouched.
  for (const json& result :
       {json{{"success", false}, {"error", "no such doc"}}, json{{"success", "true"}},
        json{{"data", {{"base64", "aGk="}, {"file_name", "x"}}}},
        json{{"success", true}, {"data", "a text"}}, json{{"success", true}}, json::array()}) {
    EXPECT_EQ(save(result), result);
  }
}

TEST_F(SaveDownloadedFile, FailureTexts) {
  EXPECT_EQ(saveDownloadedFile(std::nullopt, std::nullopt, place), failure("empty response"));
  const json missing = failure("missing base64/file_name in response");
  EXPECT_EQ(save({{"success", true}, {"data", {{"file_name", "x"}}}}), missing);
  EXPECT_EQ(save({{"success", true}, {"data", {{"base64", "aGk="}}}}), missing);
  // Empty content is treated like missing content, and so are values of the wrong type in the next
  // two lines.
  EXPECT_EQ(save({{"success", true}, {"data", {{"base64", ""}, {"file_name", "x"}}}}), missing);
  EXPECT_EQ(save({{"success", true}, {"data", {{"base64", 5}, {"file_name", "x"}}}}), missing);
  EXPECT_EQ(save({{"success", true}, {"data", {{"base64", "aGk="}, {"file_name", 1}}}}), missing);

  // A plain file where a directory is needed makes mkdir fail, and the text names the element in
  // the way, plain, not the whole path asked for.
  test::writeFile(tmp / "plain", "");
  EXPECT_EQ(saveInto(tmp / "plain/sub", cloudResult("x")),
            failure("mkdir: mkdir " + tmp / "plain: not a directory"));

  // Linux file systems commonly allow 255 bytes for a name, so 300 are refused on opening.
  const std::string longName(300, 'n');
  EXPECT_EQ(
      save(cloudResult(longName)),
      failure("write file: open " + tmp / ("kb_downloads/" + longName) + ": file name too long"));
  // The explicit lengths keep the zero byte in the strings: 3 for the name, and 16 for the 13
  // characters of "kb_downloads/" plus those 3. The name must be refused, not cut to "a" as a C
  // string would be.
  EXPECT_EQ(save(cloudResult(std::string("a\0b", 3))),
            failure("write file: open " + tmp / std::string("kb_downloads/a\0b", 16) +
                    ": invalid argument"));
}

TEST_F(SaveDownloadedFile, ABadContentLeavesTheDirectoryAndNoFile) {
  const std::string dir = tmp / "fresh";
  // The '*' is the fourth character, reported as byte 3 because counting starts at 0.
  const json result = {{"success", true}, {"data", {{"base64", "aGk*"}, {"file_name", "x.pdf"}}}};
  EXPECT_EQ(saveInto(dir, result), failure("base64 decode: illegal base64 data at input byte 3"));
  // The directory is made before the content is decoded, and the file only afterwards, so a
  // decoding failure leaves an empty directory and records nothing.
  EXPECT_TRUE(exists(dir));
  EXPECT_FALSE(exists(dir + "/x.pdf"));
  EXPECT_TRUE(recorded.empty());
}

// The names in a directory, found through descriptors: its path may be too long to open.
std::vector<std::string> namesIn(const std::string& root, const std::string& below) {
  auto dir =
      openEachElement(UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY)), below, openDirToList);
  if (!dir) return {"(cannot open: " + dir.error().text() + ")"};
  DIR* listing = ::fdopendir(dir->release());
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

// A path that no program can open by its name is not a saved download: the step fails as a
// write by that path would, and only the directories made on the way stay.
TEST_F(SaveDownloadedFile, APathTooLongToOpenByNameFailsAsItsWriteWould) {
  std::string below = "long";
  while (tmp.path().size() + below.size() + 256 < PATH_MAX) below += "/" + std::string(200, 'd');
  const std::string dir = tmp / below;
  // The longest path a program can open, and one byte more.
  const size_t room = PATH_MAX - 1 - dir.size() - 1;
  const std::string fits(room, 'f');
  const std::string over(room + 1, 'o');

  const json saved = saveInto(dir, cloudResult(fits));
  ASSERT_EQ(saved["success"], true) << saved.dump();
  EXPECT_EQ(saved["data"]["path"], dir + "/" + fits);
  EXPECT_EQ(readFile(dir + "/" + fits), "hello");

  EXPECT_EQ(saveInto(dir, cloudResult(over)),
            failure("write file: open " + dir + "/" + over + ": file name too long"));
  EXPECT_EQ(namesIn(tmp.path(), below), std::vector<std::string>{fits});
  EXPECT_EQ(recorded.size(), 1u);
}

// A file that cannot be written whole leaves nothing under its name, neither a part of it nor
// its temporary file, and a file it was to replace keeps what it held. A content that would
// not have decoded fails as such, however far the write got.
TEST_F(SaveDownloadedFile, AFullDiskLeavesNoPartOfTheFile) {
  const std::string dir = tmp / "full";
  const std::string prefixed = std::to_string(kSavedAt) + "_big.bin";
  ASSERT_EQ(save(cloudResult("big.bin", "first"), json{{"dir", dir}})["success"], true);
  test::writeFile(dir + "/" + prefixed, "was here");
  const std::string big(3 * 1024 * 1024, 'z');
  json undecodable = cloudResult("big.bin", big);
  undecodable["data"]["base64"] = encodeBase64(big) + "!";

  json full, bad;
  {
    test::FileSizeLimit limit(64 * 1024);  // as a full disk would, a write stops there
    ASSERT_TRUE(limit.set());
    full = saveInto(dir, cloudResult("big.bin", big));
    bad = saveInto(dir, undecodable);
  }
  EXPECT_EQ(full, failure("write file: write " + dir + "/" + prefixed + ": file too large"));
  const size_t end = encodeBase64(big).size();
  EXPECT_EQ(bad,
            failure("base64 decode: illegal base64 data at input byte " + std::to_string(end)));
  EXPECT_EQ(namesIn(tmp.path(), "full"), (std::vector<std::string>{prefixed, "big.bin"}));
  EXPECT_EQ(readFile(dir + "/big.bin"), "first");
  EXPECT_EQ(readFile(dir + "/" + prefixed), "was here");
}

// A download read from a large message has its text left where it lies: the file and the
// result are those of the whole tree, whatever the text holds.
TEST_F(SaveDownloadedFile, DecodesTheTextWhereItLiesAsFromTheTree) {
  std::string large(3 * 1024 * 1024 + 1, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 977);
  std::string escaped = encodeBase64(large.substr(0, 100000));
  for (size_t at = escaped.find('/'); at != std::string::npos; at = escaped.find('/', at + 2)) {
    escaped.insert(at, "\\");  // "\/", as some encoders write every slash
  }
  struct Case {
    const char* name;
    std::string base64;  // as written in the message
  };
  const Case cases[] = {
      {"pieces of a large file", encodeBase64(large)},
      {"escaped slashes", escaped},
      {"line breaks written as escapes", "aGVs\\r\\nbG8=\\n"},
      {"a bad byte past the first pieces", encodeBase64(large).insert(2 * 1024 * 1024, "*")},
      {"padding missing", encodeBase64("hello").substr(0, 7)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "lifted-" + std::to_string(n++);
    const auto message =
        std::make_shared<const std::string>(R"({"success":true,"data":{"file_name":")" + name +
                                            R"(","size":1,"base64":")" + c.base64 + R"("}})");
    auto span = orvane::json::scanValue(*message);
    ASSERT_TRUE(span);
    auto lifted = orvane::json::parseLifted(*message, *span, message, {"base64", 4});
    ASSERT_TRUE(lifted && lifted->lifted);
    const json fromText =
        saveDownloadedFile(lifted->tree, json{{"dir", tmp / "text"}}, place, lifted->lifted.get());
    const json fromTree =
        saveDownloadedFile(json::parse(*message), json{{"dir", tmp / "tree"}}, place);
    EXPECT_EQ(std::string(fromText.dump()),
              orvane::test::replaceAll(fromTree.dump(), tmp / "tree", tmp / "text"));
    EXPECT_EQ(readFile(tmp / ("text/" + name)), readFile(tmp / ("tree/" + name)));
    EXPECT_EQ(exists(tmp / ("text/" + name)), fromTree["success"] == true);
  }
}

}  // namespace
}  // namespace orvane
