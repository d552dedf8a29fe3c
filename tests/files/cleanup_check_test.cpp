#include "files/cleanup_check.h"

#include <map>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

const Clock::time_point kCheckNow = Clock::time_point(1765432100s);
constexpr int64_t kCap = 524'288'000;

ManagedFile file(std::string path, Clock::duration age, int64_t size) {
  return {std::move(path), kCheckNow - age, size};
}

struct Deletion {
  CleanupReason reason;
  std::string path;
  friend bool operator==(const Deletion&, const Deletion&) = default;
};

std::ostream& operator<<(std::ostream& os, const Deletion& d) {
  return os << (d.reason == CleanupReason::expired ? "expired " : "over-limit ") << d.path;
}

// Runs one check; every deletion succeeds unless its path is listed in `failing`.
std::vector<Deletion> run(std::vector<ManagedFile> listing, std::set<std::string> failing = {},
                          int64_t* totalAfter = nullptr) {
  CleanupCheck check(std::move(listing), kCheckNow, CleanupLimits{});
  std::vector<Deletion> tried;
  std::set<std::string> gone = failing;
  while (auto step = check.next()) {
    tried.push_back({step->reason, step->file.path});
    // A second copy of a path (listed under two members) is gone once the first went.
    const bool ok = gone.insert(step->file.path).second;
    check.finished(ok);
  }
  if (totalAfter) *totalAfter = check.total();
  return tried;
}

constexpr auto E = CleanupReason::expired;
constexpr auto O = CleanupReason::overLimit;

TEST(CleanupCheck, ExpiresOnlyWhatIsStrictlyOlderThanADay) {
  EXPECT_EQ(run({file("/m/exact", 24h, 1), file("/m/older", 24h + 1ns, 1),
                 file("/m/much-older", 48h, 1), file("/m/young", 1h, 1)}),
            (std::vector<Deletion>{{E, "/m/older"}, {E, "/m/much-older"}}));
}

TEST(CleanupCheck, DeletesForSizeOnlyWhileStrictlyAboveTheCap) {
  int64_t total = 0;
  EXPECT_EQ(run({file("/m/a", 3h, kCap - 100), file("/m/b", 2h, 100)}, {}, &total),
            std::vector<Deletion>{});
  EXPECT_EQ(total, kCap);

  // One byte over: the oldest goes, and deletion stops as soon as the total fits.
  EXPECT_EQ(
      run({file("/m/new", 1h, 1), file("/m/old", 3h, 1), file("/m/mid", 2h, kCap - 1)}, {}, &total),
      (std::vector<Deletion>{{O, "/m/old"}}));
  EXPECT_EQ(total, kCap);

  EXPECT_EQ(run({file("/m/new", 1h, 10), file("/m/old", 3h, 10), file("/m/mid", 2h, kCap - 5)}),
            (std::vector<Deletion>{{O, "/m/old"}, {O, "/m/mid"}}));
}

TEST(CleanupCheck, ExpiredFilesLeaveTheTotalOnlyWhenDeleted) {
  // Deleted expired files no longer count.
  EXPECT_EQ(run({file("/m/stale", 25h, kCap), file("/m/fresh", 1h, 10)}),
            (std::vector<Deletion>{{E, "/m/stale"}}));

  // An expired file that cannot be deleted keeps its size and is skipped for size, so
  // every younger file goes in its place.
  int64_t total = 0;
  EXPECT_EQ(run({file("/m/stuck", 25h, kCap + 1), file("/m/b", 1h, 10), file("/m/a", 2h, 10)},
                {"/m/stuck"}, &total),
            (std::vector<Deletion>{{E, "/m/stuck"}, {O, "/m/a"}, {O, "/m/b"}}));
  EXPECT_EQ(total, kCap + 1);
}

TEST(CleanupCheck, AFileFromTheFutureIsNeverExpiredAndGoesLast) {
  EXPECT_EQ(run({file("/m/future", -1000h, 10), file("/m/old", 5h, 10), file("/m/big", 1h, kCap)}),
            (std::vector<Deletion>{{O, "/m/old"}, {O, "/m/big"}}));
  EXPECT_EQ(run({file("/m/future", -1000h, kCap + 1), file("/m/old", 5h, 10)}),
            (std::vector<Deletion>{{O, "/m/old"}, {O, "/m/future"}}));
}

TEST(CleanupCheck, CountsAFileOncePerListingAndSkipsWhatFailedToGo) {
  // The same file under "/m" and "/m/" counts twice; its second copy is gone once the
  // first is deleted, and its size stays in the total.
  int64_t total = 0;
  const int64_t half = kCap / 2 + 1;
  EXPECT_EQ(
      run({file("/m/f", 2h, half), file("/m/f", 2h, half), file("/m/g", 1h, kCap / 2)}, {}, &total),
      (std::vector<Deletion>{{O, "/m/f"}, {O, "/m/f"}, {O, "/m/g"}}));
  EXPECT_EQ(total, half);

  // Over the cap with nothing left to delete: the check ends when the list does.
  EXPECT_EQ(run({file("/m/a", 1h, kCap + 1)}, {"/m/a"}, &total),
            (std::vector<Deletion>{{O, "/m/a"}}));
  EXPECT_EQ(total, kCap + 1);
}

TEST(CleanupCheck, TimesAtTheClocksEndsNeitherOverflowNorExpireWrongly) {
  EXPECT_EQ(
      run({{"/m/ancient", Clock::time_point::min(), 1}, {"/m/far", Clock::time_point::max(), 1}}),
      (std::vector<Deletion>{{E, "/m/ancient"}}));
}

TEST(CleanupCheck, AnEmptyListingEndsAtOnce) {
  EXPECT_EQ(run({}), std::vector<Deletion>{});
}

}  // namespace
}  // namespace orvane
