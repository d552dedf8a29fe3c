// A knowledge-base download into a directory the agent names lands among the agent's own
// files. The cleanup may delete there only what the connector saved, however old or large
// the rest.
#include "files/saved_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log/logger.h"
#include "common/text/base64.h"
#include "files/file_cleanup.h"
#include "kb/download_fixture.h"
#include "kb/kb_download.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using SystemClock = std::chrono::system_clock;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class AgentDirCleanup : public ::testing::Test {
 protected:
  AgentDirCleanup() : work(root / "work") {
    std::filesystem::create_directories(work + "/notes");
    place.defaultDir = root / "kb_downloads";
    place.recordSaved = [this](const std::string& path, const FileStamp& stamp) {
      saved.add(path, stamp);
    };
    log::setSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~AgentDirCleanup() override { log::setSink(nullptr); }

  // The connector's download of `name` into the agent's directory; its path.
  std::string download(const std::string& name, const std::string& content = "downloaded") {
    const nlohmann::json result = {
        {"success", true}, {"data", {{"base64", encodeBase64(content)}, {"file_name", name}}}};
    const auto out = saveDownloadedFile(result, nlohmann::json{{"dir", work}}, place);
    EXPECT_EQ(out["success"], true) << out;
    return out["data"]["path"].get<std::string>();
  }

  // One of the agent's own files, last modified at `modified`.
  std::string agentFile(const std::string& name, SystemClock::time_point modified,
                        size_t size = 100) {
    const std::string path = work + "/" + name;
    test::writeFile(path, std::string(size, 'a'));
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch());
    const timespec t = {static_cast<time_t>(ns.count() / 1'000'000'000),
                        static_cast<long>(ns.count() % 1'000'000'000)};
    const timespec times[2] = {t, t};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    return path;
  }

  void check(int64_t cap = 524'288'000, const std::vector<std::string>& members = {},
             std::optional<SystemClock::time_point> at = std::nullopt) {
    CleanupLimits limits;
    limits.maxTotalBytes = cap;
    const SystemClock::time_point now = at.value_or(checkAt);
    cleanManagedFiles(
        members, [now] { return now; }, limits, &saved);
  }

  std::vector<std::string> recordedPaths() const {
    std::vector<std::string> paths;
    for (const auto& entry : saved.entries()) paths.push_back(entry.path);
    return paths;
  }

  test::TmpRootDir root;
  const std::string work;
  DownloadPlace place;
  SavedFiles saved;
  // Two days on: every download made by the test is older than a day by then.
  const SystemClock::time_point checkAt = SystemClock::now() + 48h;
  std::vector<std::string> lines;
};

TEST_F(AgentDirCleanup, RemovesTheConnectorsOldDownloadAndNoneOfTheAgentsOldFiles) {
  const std::string ours = download("report.pdf");
  const std::string oldCsv = agentFile("old.csv", checkAt - 30 * 24h);
  const std::string deep = agentFile("notes/deep.txt", checkAt - 400 * 24h);
  const std::string young = agentFile("young.txt", checkAt - 1h);
  check();
  EXPECT_FALSE(test::exists(ours));
  for (const auto& kept : {oldCsv, deep, young}) EXPECT_TRUE(test::exists(kept)) << kept;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("msg=\"file cleanup: removed expired\" path=" + ours));
  EXPECT_THAT(recordedPaths(), IsEmpty()) << "a deleted file leaves the record";
}

TEST_F(AgentDirCleanup, DeletesOnlyItsOwnFilesForSize) {
  const std::string ours = download("young.pdf");
  // Within the day, all of them, and the agent's files older and larger than ours.
  const auto now = SystemClock::now();
  const std::string big = agentFile("big.bin", now - 2h, 4096);
  const std::string older = agentFile("older.bin", now - 3h, 4096);
  check(0, {}, now);
  EXPECT_FALSE(test::exists(ours));
  EXPECT_TRUE(test::exists(big));
  EXPECT_TRUE(test::exists(older));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("msg=\"file cleanup: removed over-limit\" path=" + ours));
}

TEST_F(AgentDirCleanup, ForgetsADownloadTheAgentReplacedOrChanged) {
  const std::string replaced = download("a.pdf");
  const std::string changed = download("b.pdf");
  const std::string gone = download("c.pdf");
  // The agent's own file now stands at the first path; the second has grown.
  std::filesystem::remove(replaced);
  test::writeFile(replaced, "the agent's own");
  std::ofstream(changed, std::ios::app) << " and the agent's notes";
  std::filesystem::remove(gone);
  check(0);
  EXPECT_TRUE(test::exists(replaced));
  EXPECT_TRUE(test::exists(changed));
  EXPECT_THAT(lines, IsEmpty());
  EXPECT_THAT(recordedPaths(), IsEmpty());
}

// A check made while the process has no descriptor left cannot look at the file: the file is
// neither deleted nor forgotten, and the next check, with descriptors again, deletes it.
TEST_F(AgentDirCleanup, KeepsTheRecordOfADownloadItCouldNotLookAt) {
  const std::string ours = download("late.pdf");
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlim_t original = limit.rlim_cur;
  // The lowest free number: below it every descriptor is taken.
  const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  limit.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  check(0);
  limit.rlim_cur = original;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_TRUE(test::exists(ours));
  EXPECT_THAT(recordedPaths(), ElementsAre(ours));

  check(0);
  EXPECT_FALSE(test::exists(ours));
  EXPECT_THAT(recordedPaths(), IsEmpty());
}

// A download into a managed directory (the agent may name /tmp/kb_downloads itself) is
// listed once, by the directory's walk.
TEST_F(AgentDirCleanup, ListsARecordedFileUnderAManagedDirectoryOnce) {
  const std::string ours = download("x.pdf", std::string(60, 'x'));
  const auto now = SystemClock::now();
  check(100, {work}, now);
  EXPECT_TRUE(test::exists(ours)) << "counted once more from the record, it would be gone";
  check(59, {work}, now);
  EXPECT_FALSE(test::exists(ours));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("msg=\"file cleanup: removed over-limit\" path=" + ours));
  check(0, {}, now);
  EXPECT_THAT(recordedPaths(), IsEmpty());
}

TEST(SavedFilesRecord, KeepsTheNewestWithinItsCapacityAndTheLatestStampOfAPath) {
  SavedFiles record(2);
  const FileStamp first{1, 1, 1, 1, 1};
  const FileStamp second{1, 2, 1, 1, 1};
  record.add("/tmp/w/a", first);
  record.add("/tmp/w/b", first);
  record.add("/tmp/w/a", second);  // written again: newest now
  record.add("/tmp/w/c", first);
  std::vector<std::string> paths;
  for (const auto& entry : record.entries()) paths.push_back(entry.path);
  EXPECT_THAT(paths, ElementsAre("/tmp/w/a", "/tmp/w/c"));

  record.forget("/tmp/w/a", first);  // a stale stamp: recorded anew since
  EXPECT_EQ(record.entries().size(), 2u);
  record.forget("/tmp/w/a", second);
  ASSERT_EQ(record.entries().size(), 1u);
  EXPECT_EQ(record.entries()[0].path, "/tmp/w/c");
}

}  // namespace
}  // namespace orvane
