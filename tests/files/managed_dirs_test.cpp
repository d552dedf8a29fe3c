/*
 * Checks that a ManagedDirs set keeps its paths as spelled and that the standard directories get
 * registered.
 */
#include "files/managed_dirs.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Members = std::vector<std::string>;

TEST(ManagedDirs, KeepsMembersExactlyAsGiven) {
  ManagedDirs dirs;
  dirs.add("");
  EXPECT_EQ(dirs.members(), Members{});
  dirs.add("/tmp/x");
  dirs.add("/tmp/x");
  EXPECT_EQ(dirs.members(), Members{"/tmp/x"});
  dirs.add("/tmp/x/");
  dirs.add("/tmp//x/./");
  // No path is normalised, so three spellings stay three members, in byte order: '/' sorts before
  // 'x'.
  EXPECT_EQ(dirs.members(), (Members{"/tmp//x/./", "/tmp/x", "/tmp/x/"}));
}

TEST(ManagedDirs, TheStandardDirectoriesAreRegistered) {
  ManagedDirs dirs;
  registerStandardManagedDirs(dirs);
  const Members members = dirs.members();
  for (const char* dir : {"/tmp/uploads", "/tmp/kb_downloads"}) {
    EXPECT_NE(std::find(members.begin(), members.end(), dir), members.end()) << dir;
  }
}

}  // namespace
}  // namespace orvane
