#include "files/file_cleanup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log/logger.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const Clock::time_point kNow = Clock::time_point(1765432100s);

class FileCleanup : public ::testing::Test {
 protected:
  FileCleanup() : m(tmp.path().string() + "/m") {
    std::filesystem::create_directories(m);
    log::setSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~FileCleanup() override { log::setSink(nullptr); }

  // A file of `size` bytes whose modification time lies `age` before the check.
  std::string file(const std::string& name, Clock::duration age, size_t size = 1) {
    const auto path = tmp.write("m/" + name, std::string(size, 'x')).string();
    setAge(path, age);
    return path;
  }

  // A negative age gives a time after kNow. AT_SYMLINK_NOFOLLOW stamps a link itself, so a link
  // and its target can have different ages.
  static void setAge(const std::string& path, Clock::duration age) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>((kNow - age).time_since_epoch())
            .count();
    const timespec t = {static_cast<time_t>(ns / 1'000'000'000),
                        static_cast<long>(ns % 1'000'000'000)};
    const timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }

  // The default cap is 500 MiB, far more than these tests write, so age alone decides unless a
  // test passes a lower cap.
  void check(std::vector<std::string> members, int64_t cap = 524'288'000) {
    CleanupLimits limits;
    limits.maxTotalBytes = cap;
    cleanManagedFiles(
        members, [] { return kNow; }, limits);
  }

  // Cuts off whatever stands before the message, so the comparison does not depend on it. The
  // newline at the end stays, and the expected lines carry one too.
  std::vector<std::string> removals() const {
    std::vector<std::string> out;
    for (const auto& line : lines) {
      const auto at = line.find("msg=\"file cleanup: ");
      if (at != std::string::npos) out.push_back(line.substr(at));
    }
    return out;
  }

  static std::string expired(const std::string& path) {
    return "msg=\"file cleanup: removed expired\" path=" + path + "\n";
  }
  static std::string overLimit(const std::string& path) {
    return "msg=\"file cleanup: removed over-limit\" path=" + path + "\n";
  }

  // lstat looks at the name itself, so a link to nothing counts as present.
  static bool present(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
  }

  // Must stay before m, which is built from its path.
  test::TempDir tmp{"orvane-cleanup-test"};
  const std::string m;
  std::vector<std::string> lines;
};

TEST_F(FileCleanup, ExpiresWhatIsOlderThanADayByEvenOneNanosecond) {
  // The limit itself is still allowed: 24h stays and 24h plus 1ns goes.
  const auto exact = file("exact", 24h);
  const auto older = file("older", 24h + 1ns);
  const auto future = file("future", -48h);
  check({m});
  EXPECT_TRUE(present(exact));
  EXPECT_FALSE(present(older));
  EXPECT_TRUE(present(future));
  EXPECT_THAT(removals(), ElementsAre(expired(older)));
}

TEST_F(FileCleanup, DeletesTheOldestWhileTheTotalIsAboveTheCap) {
  const auto oldest = file("oldest", 3h, 60);
  const auto middle = file("middle", 2h, 40);
  check({m}, 100);
  EXPECT_THAT(removals(), IsEmpty()) << "exactly at the cap";

  const auto newest = file("newest", 1h, 1);
  const auto future = file("future", -1h, 1);
  // 60 + 40 + 1 + 1 = 102 bytes is above 100. Without the oldest file 42 are left, so the pass
  // stops there.
  check({m}, 100);
  EXPECT_FALSE(present(oldest));
  EXPECT_TRUE(present(middle));
  EXPECT_TRUE(present(newest));
  EXPECT_TRUE(present(future));
  EXPECT_THAT(removals(), ElementsAre(overLimit(oldest)));
}

TEST_F(FileCleanup, DeletesLinksNeverTheirTargets) {
  const std::string target = tmp.write("outside/keep.txt", "keep").string();
  const std::string link = m + "/link";
  const std::string dirLink = m + "/dir-link";
  std::filesystem::create_symlink(target, link);
  std::filesystem::create_symlink(tmp.path() / "outside", dirLink);
  // Old enough to expire, so it would be lost if the pass followed the link.
  setAge(target, 100h);
  setAge(link, 25h);
  setAge(dirLink, 25h);
  check({m});
  EXPECT_FALSE(present(link));
  EXPECT_FALSE(present(dirLink));
  EXPECT_TRUE(present(target));
  EXPECT_THAT(removals(), ElementsAre(expired(dirLink), expired(link)));
}

TEST_F(FileCleanup, ALinkToNothingExpiresButIsNoCandidateForSize) {
  const std::string oldLink = m + "/old-dangling";
  const std::string youngLink = m + "/young-dangling";
  std::filesystem::create_symlink(tmp.path() / "gone", oldLink);
  std::filesystem::create_symlink(tmp.path() / "gone", youngLink);
  setAge(oldLink, 25h);
  setAge(youngLink, 5h);
  const auto big = file("big", 1h, 10);
  // big alone is over the cap of 1. The young link is older than big, yet it is passed over and
  // big goes.
  check({m}, 1);
  EXPECT_FALSE(present(oldLink));
  EXPECT_TRUE(present(youngLink));
  EXPECT_FALSE(present(big));
  EXPECT_THAT(removals(), ElementsAre(expired(oldLink), overLimit(big)));
}

TEST_F(FileCleanup, LeavesEveryDirectoryInPlace) {
  const auto inner = file("sub/deeper/old", 30h);
  std::filesystem::create_directories(m + "/empty");
  // Set after the contents are made, since a new entry renews the directory's modification time.
  setAge(m + "/sub", 30h);
  setAge(m + "/empty", 30h);
  check({m}, 0);
  EXPECT_FALSE(present(inner));
  EXPECT_TRUE(present(m + "/sub/deeper"));
  EXPECT_TRUE(present(m + "/empty"));
}

TEST_F(FileCleanup, CountsAFileOncePerRegisteredText) {
  const auto f = file("f", 1h, 60);
  check({m}, 100);
  EXPECT_TRUE(present(f));
  // The two texts name one directory, so f counts as 60 + 60. Removing it once brings the total to
  // 60, under the cap, hence a single log line.
  check({m, m + "/"}, 100);  // 120 bytes counted
  EXPECT_FALSE(present(f));
  EXPECT_THAT(removals(), ElementsAre(overLimit(f)));
}

TEST_F(FileCleanup, MissingDirectoriesContributeNothingAndLogNothing) {
  check({tmp.path().string() + "/uploads", m + "/nothing/here"}, 0);
  // Looks at all lines and not only at removals, so a warning would fail the test as well.
  EXPECT_THAT(lines, IsEmpty());
}

}  // namespace
}  // namespace orvane
