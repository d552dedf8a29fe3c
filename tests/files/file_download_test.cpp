#include "routing/file_download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "cloud/cloud_link.h"
#include "common/text/base64.h"
#include "files/allowed_dirs.h"
#include "files/file_download_reply.h"
#include "files/log_capture.h"
#include "files/safe_file_path.h"
#include "support/replace_all.h"
#include "support/scoped_env.h"

namespace orvane {
namespace {

using test::ScopedEnv;

namespace fs = std::filesystem;
using test::replaceAll;

// Makes the parent directories first, because ofstream creates a file but no directory. The length
// comes from the view, so NUL bytes are written too.
void writeFile(const fs::path& file, std::string_view contents) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

// A private directory made with mkdtemp under `base`, removed afterwards.
struct ScratchDir {
  explicit ScratchDir(const std::string& base) {
    // mkdtemp fills in the X characters in place, so it needs a writable string, and the real name
    // is known only after the call.
    std::string pattern = base + "/orvane-dl-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    path = pattern;
  }
  ~ScratchDir() {
    // The overload with an error code does not throw for a failed removal, which in a destructor
    // would end the process.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

class FileDownload : public ::testing::Test {
 protected:
  // Under /tmp itself, an allowed root, whatever TMPDIR says.
  ScratchDir dir{"/tmp"};
  // Read from dir, so it must be declared after it.
  std::string d = dir.path.string();

  void SetUp() override {
    writeFile(dir.path / "a.txt", "hello");
    writeFile(dir.path / "empty", "");
    writeFile(dir.path / "sub/b.txt", "bee");
  }

  std::string reply(std::string_view params) {
    auto raw = RawJson::fromText(replaceAll(std::string(params), "$D", d));
    EXPECT_TRUE(raw) << params;
    return fileDownloadReply("r1", raw ? *raw : RawJson()).text;
  }
  std::string ok(std::string_view name, std::string_view contents) {
    return R"({"kind":"response","request_id":"r1","result":{"base64":")" + encodeBase64(contents) +
           R"(","file_name":")" + std::string(name) + R"(","size":)" +
           std::to_string(contents.size()) + R"(},"status":"ok"})";
  }
  std::string refused(std::string_view message) {
    return R"({"error":{"message":")" + replaceAll(std::string(message), "$D", d) +
           R"("},"kind":"response","request_id":"r1","status":"error"})";
  }
};

TEST_F(FileDownload, AnswersEachPathByTheFirstCheckItFails) {
  struct Case {
    const char* params;
    std::string expected;
  };
  // The roots are matched by whole path elements, so /tmpfile is not under /tmp, and ".." is
  // resolved before the match. Blanks around the path, Unicode ones included, are ignored when the
  // file is looked up, yet the file_name in the reply keeps those at the end. A path of blanks
  // alone counts as none.
  const Case cases[] = {
      {R"({"file_path":"$D/a.txt"})", ok("a.txt", "hello")},
      {R"({})", refused("file_path required")},
      {R"([1])", refused("file_path required")},
      {R"({"file_path":7})", refused("file_path required")},
      {R"({"file_path":" \t\n"})", refused("file_path required")},
      {R"({"file_path":"$D/a\u0000.txt"})", refused("invalid file_path")},
      {R"({"file_path":"/tmpfile"})", refused("file not in allowed dirs")},
      {R"({"file_path":"/application/x"})", refused("file not in allowed dirs")},
      {R"({"file_path":"/var/lib/orvane2/x"})", refused("file not in allowed dirs")},
      {R"({"file_path":"/tmp/../etc/passwd"})", refused("file not in allowed dirs")},
      {R"({"file_path":"/TMP/x"})", refused("file not in allowed dirs")},
      {R"({"file_path":"/tmp"})", refused("not a regular file")},
      {R"({"file_path":"$D/sub/"})", refused("not a regular file")},
      {R"({"file_path":"$D/missing"})", refused("lstat $D/missing: no such file or directory")},
      {R"({"file_path":"$D//./sub/../a.txt"})", ok("a.txt", "hello")},
      {R"({"file_path":"  $D/a.txt  "})", ok("a.txt  ", "hello")},
      {R"({"file_path":"\u00a0$D/a.txt\u3000"})", ok("a.txt\u3000", "hello")},
      {R"({"file_path":"\u2003"})", refused("file_path required")},
      {R"({"file_path":"$D/empty"})", ok("empty", "")},
  };
  for (const auto& c : cases) EXPECT_EQ(reply(c.params), c.expected) << c.params;
}

TEST_F(FileDownload, ReadsALargeFileWhole) {
  std::string big(2 * 1024 * 1024, '\0');
  // The pattern repeats every 251 bytes (0, 138, 25, ...), which does not divide a power of two,
  // so a block of such a size that is lost, doubled or swapped shows up as a difference.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  writeFile(dir.path / "big.bin", big);
  EXPECT_EQ(reply(R"({"file_path":"$D/big.bin"})"), ok("big.bin", big));
}

// However a file falls into pieces, the answer is the one its whole base64 makes.
TEST_F(FileDownload, PiecesJoinIntoTheWholeAnswer) {
  for (const size_t size : {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 100}) {
    std::string contents(size, '\0');
    for (size_t i = 0; i < size; ++i) contents[i] = static_cast<char>(i * 31 + 7);
    writeFile(dir.path / "f.bin", contents);
    for (const size_t piece : {1, 3, 5, 6, 64}) {
      auto params = RawJson::fromText(R"({"file_path":")" + d + R"(/f.bin"})");
      ASSERT_TRUE(params);
      EXPECT_EQ(fileDownloadReply("r1", *params, piece).text, ok("f.bin", contents))
          << size << " bytes in pieces of " << piece;
    }
  }
}

// The file is sent as it was read: one that grows or shrinks meanwhile is answered with what
// the reads found, and "size" counts those bytes.
TEST_F(FileDownload, AFileThatChangesWhileReadGoesAsItWasRead) {
  struct Case {
    const char* name;
    std::string after;  // the file once the first piece was read
    std::string sent;
  };
  const Case cases[] = {
      {"grows", "abcdefghijkl", "abcdefghijkl"},
      {"shrinks", "abc", "abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir.path / "f.txt", "abcdefghi");
    auto params = RawJson::fromText(R"({"file_path":")" + d + R"(/f.txt"})");
    ASSERT_TRUE(params);
    FileDownloadStart start = startFileDownload("r1", *params, 6);
    ASSERT_TRUE(start.ok);
    std::string text = start.first;
    {
      std::ofstream out(dir.path / "f.txt", std::ios::binary | std::ios::in);  // no truncation
      out << c.after;
    }
    if (c.after.size() < 9) fs::resize_file(dir.path / "f.txt", c.after.size());
    while (!start.rest->atEnd()) {
      auto piece = start.rest->nextBase64(6);
      ASSERT_TRUE(piece) << piece.error().text();
      text.append(*piece);
    }
    text += start.rest->tail();
    EXPECT_EQ(text, ok("f.txt", c.sent));
  }
}

TEST_F(FileDownload, TakesARelativePathFromTheWorkingDirectory) {
  const fs::path before = fs::current_path();
  fs::current_path(dir.path / "sub");
  const std::string relative = reply(R"({"file_path":"b.txt"})");
  const std::string climbing = reply(R"({"file_path":"../a.txt"})");
  // Restored before the comparisons, which need only the collected replies.
  fs::current_path(before);
  EXPECT_EQ(relative, ok("b.txt", "bee"));
  EXPECT_EQ(climbing, ok("a.txt", "hello"));
}

TEST_F(FileDownload, RefusesLinksThatLeadOutOfTheAllowedDirs) {
  fs::create_symlink(dir.path / "a.txt", dir.path / "link");
  fs::create_symlink("/", dir.path / "root");
  fs::create_symlink("/etc", dir.path / "etc");
  fs::create_symlink(dir.path / "sub", dir.path / "inside");
  ::mkfifo((dir.path / "fifo").c_str(), 0600);

  // A link as the last element is refused even though its target is allowed. A link further up is
  // resolved, and the place it leads to decides: $D/root/etc/passwd is judged as /etc/passwd.
  EXPECT_EQ(reply(R"({"file_path":"$D/link"})"), refused("symlink not allowed"));
  EXPECT_EQ(reply(R"({"file_path":"$D/root/etc/passwd"})"), refused("file not in allowed dirs"));
  EXPECT_EQ(reply(R"({"file_path":"$D/etc/passwd"})"), refused("file not in allowed dirs"));
  // Opening a pipe without a writer for reading normally blocks, so the refusal must come without
  // such a wait.
  EXPECT_EQ(reply(R"({"file_path":"$D/fifo"})"), refused("not a regular file"));
  // A link that stays inside the allowed directories is followed.
  EXPECT_EQ(reply(R"({"file_path":"$D/inside/b.txt"})"), ok("b.txt", "bee"));
}

TEST_F(FileDownload, ReadsOnlyWhatWasChecked) {
  const fs::path cwd = fs::current_path();
  // The test needs a place outside the roots. Under one of them the swapped link would lead to an
  // allowed file and no refusal would be due.
  if (isUnderAllowedDirs(cwd.string())) GTEST_SKIP() << "working directory is under a root";
  ScratchDir outside(cwd.string());
  writeFile(outside.path / "b.txt", "secret");
  auto checked = safeFilePath(d + "/sub/b.txt");
  ASSERT_TRUE(checked);
  // Between the check and the read the directory becomes a link out of the allowed dirs.
  fs::rename(dir.path / "sub", dir.path / "old");
  // The checked path keeps its text but now leads to the other b.txt. That file exists, so the
  // read cannot fail merely for want of a file.
  fs::create_symlink(outside.path, dir.path / "sub");
  auto read = readAllowedFile(*checked);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "file not in allowed dirs");
}

TEST_F(FileDownload, LogsOnlyALostSuccessReply) {
  test::LogCapture log;
  boost::asio::io_context loop;
  WorkerThread files;  // joined before the loop goes
  IdSource ids;
  struct NoPeer final : CloudPeer {
    void takeRequest(CloudRequest) override {}
    bool requestsBlocked() const override { return false; }
    boost::asio::awaitable<void> roomForRequests() override { co_return; }
    std::optional<CloudAddress> address() const override { return std::nullopt; }
  } noPeer;
  CloudLink cloud(loop.get_executor(), ids, noPeer);  // no connection: every send fails
  Turnstile downloads(loop.get_executor());
  int done = 0;
  for (const std::string& path : {d + "/a.txt", d + "/missing", std::string("/etc/passwd")}) {
    auto params = RawJson::fromText(R"({"file_path":")" + path + R"("})");
    ASSERT_TRUE(params);
    boost::asio::co_spawn(
        loop,
        [&, params = *params]() -> boost::asio::awaitable<void> {
          co_await handleFileDownload(cloud, files, downloads, "r1", params);
          ++done;
        },
        boost::asio::detached);
  }
  loop.run_for(std::chrono::seconds(5));
  EXPECT_EQ(done, 3);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("level=WARN msg=\"file.download send failed\" err=\"ws not connected\""),
            std::string::npos)
      << lines[0];
}

TEST(AllowedDirs, FollowsHomeAtTheMomentOfTheCheck) {
  const char* roots[] = {"/tmp", "/tmp/x", "/var/lib/orvane", "/var/lib/orvane/a/b",
                         "/app", "/app/x"};
  for (const char* path : roots) EXPECT_TRUE(isUnderAllowedDirs(path)) << path;
  // Near misses: a longer name with a root as its prefix, a parent of a root, and a different
  // case.
  for (const char* path : {"/", "/tmpx", "/apps", "/var/lib", "/home/u/x", "/App/x"}) {
    EXPECT_FALSE(isUnderAllowedDirs(path)) << path;
  }
  {
    // The value is normalized before the match, so the "/./" at its end makes no difference, and
    // /home/user is still not under /home/u.
    ScopedEnv home("HOME", "/home/u/./");
    EXPECT_TRUE(isUnderAllowedDirs("/home/u"));
    EXPECT_TRUE(isUnderAllowedDirs("/home/u/x"));
    EXPECT_FALSE(isUnderAllowedDirs("/home/user"));
  }
  {
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_FALSE(isUnderAllowedDirs("/home/u/x"));
  }
  {
    ScopedEnv home("HOME", "");
    EXPECT_FALSE(isUnderAllowedDirs("/home/u/x"));
  }
}

TEST_F(FileDownload, ServesTheHomeDirectoryOnlyWhileHomeNamesIt) {
  // A home outside every fixed root: the working directory of the test run.
  const fs::path cwd = fs::current_path();
  if (isUnderAllowedDirs(cwd.string())) GTEST_SKIP() << "working directory is under a root";
  ScratchDir home(cwd.string());
  writeFile(home.path / "h.txt", "home");
  // The same request is used in both blocks, so HOME alone makes the difference between served and
  // refused.
  const std::string params = R"({"file_path":")" + (home.path / "h.txt").string() + R"("})";
  {
    ScopedEnv env("HOME", home.path.string() + "/");
    EXPECT_EQ(reply(params), ok("h.txt", "home"));
  }
  {
    ScopedEnv env("HOME", std::nullopt);
    EXPECT_EQ(reply(params), refused("file not in allowed dirs"));
  }
}

}  // namespace
}  // namespace orvane
