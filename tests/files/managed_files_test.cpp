/*
 * Checks the listing, the existence check and the removal of managed files against a real tree
 * built anew for each test. The tree under `m` mixes plain files, an empty directory, a FIFO and
 * three links whose targets lie outside `m`, so following a link by mistake shows up as a wrong
 * path, a wrong size or a lost file. Listing tests mostly go through `listed`, which leaves out
 * the modification time so that results compare exactly.
 */
#include "files/managed_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

struct Listed {
  std::string path;
  int64_t size;
  friend bool operator==(const Listed&, const Listed&) = default;
};

// Lets GoogleTest print a readable path and size when two lists differ.
std::ostream& operator<<(std::ostream& os, const Listed& l) {
  return os << l.path << " (" << l.size << ")";
}

std::vector<Listed> listed(const std::vector<std::string>& members) {
  std::vector<Listed> out;
  for (const auto& f : listManagedFiles(members)) out.push_back({f.path, f.size});
  return out;
}

// lstat looks at the entry itself, so a dangling link counts as present.
bool present(const std::filesystem::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

class ManagedFiles : public ::testing::Test {
 protected:
  // `m` is built from `tmp`, so `tmp` must stay declared before it.
  ManagedFiles() : m(tmp.path().string() + "/m") {
    tmp.write("m/b.txt", "bbb");
    tmp.write("m/a/z.txt", "z");
    std::filesystem::create_directories(m + "/empty");
    tmp.write("outside.txt", "outside");
    tmp.write("other/x.txt", "x");
    std::filesystem::create_symlink(tmp.path() / "outside.txt", m + "/link-file");
    std::filesystem::create_symlink(tmp.path() / "other", m + "/link-dir");
    std::filesystem::create_symlink(tmp.path() / "gone", m + "/dangling");
    EXPECT_EQ(::mkfifo((m + "/fifo").c_str(), 0644), 0);
  }

  // lstat gives a link's size as the length of its target path, so a link to "/t/gone" has size 7.
  // The target must be spelled just as it was when the link was made.
  int64_t linkSize(const std::filesystem::path& target) { return target.string().size(); }

  test::TempDir tmp{"orvane-files-test"};
  const std::string m;
};

TEST_F(ManagedFiles, ListsEverythingButDirectoriesDepthFirstInByteOrder) {
  // `a` is descended into before `b.txt` is listed, and `empty` adds nothing. The links and the
  // FIFO appear as entries of their own.
  EXPECT_EQ(listed({m}), (std::vector<Listed>{
                             {m + "/a/z.txt", 1},
                             {m + "/b.txt", 3},
                             {m + "/dangling", linkSize(tmp.path() / "gone")},
                             {m + "/fifo", 0},
                             {m + "/link-dir", linkSize(tmp.path() / "other")},
                             {m + "/link-file", linkSize(tmp.path() / "outside.txt")},
                         }));
}

TEST_F(ManagedFiles, ReadsEachEntrysOwnTime) {
  // The first element is the access time and the second the modification time. AT_SYMLINK_NOFOLLOW
  // sets them on the link and leaves its target alone.
  const timespec times[2] = {{1000, 0}, {1765432100, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (m + "/link-file").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  for (const auto& f : listManagedFiles({m + "/link-file"})) {
    EXPECT_EQ(f.modTime, Clock::time_point(1765432100s + 123456789ns));
  }
}

TEST_F(ManagedFiles, JoinsPathsToTheMemberAsRegistered) {
  EXPECT_EQ(listed({m + "/a/"}), (std::vector<Listed>{{m + "/a/z.txt", 1}}));
  // Two spellings of one directory are listed separately, so the same file comes back twice.
  EXPECT_EQ(listed({m + "/a", m + "/a/"}),
            (std::vector<Listed>{{m + "/a/z.txt", 1}, {m + "/a/z.txt", 1}}));
}

TEST_F(ManagedFiles, AMemberThatIsNoDirectoryIsOneEntry) {
  EXPECT_EQ(listed({m + "/b.txt"}), (std::vector<Listed>{{m + "/b.txt", 3}}));
  EXPECT_EQ(listed({m + "/link-dir"}),
            (std::vector<Listed>{{m + "/link-dir", linkSize(tmp.path() / "other")}}));
}

TEST_F(ManagedFiles, LeavesOutWhatCannotBeReachedWithoutFollowingALink) {
  std::filesystem::create_symlink(m, tmp.path() / "via-link");
  const std::string via = (tmp.path() / "via-link").string();
  // The first two paths lead to real files, but through a link in the middle; the others are
  // missing, pass through a plain file, or are empty.
  EXPECT_EQ(listed({via + "/a", via + "/b.txt", m + "/missing", m + "/b.txt/x", ""}),
            std::vector<Listed>{});
}

TEST_F(ManagedFiles, SkipsAnUnreadableDirectoryWithItsContents) {
  // The mode is restored at the end, since a non-root owner could not otherwise empty the
  // directory.
  ASSERT_EQ(::chmod((m + "/a").c_str(), 0), 0);
  // Lets the unprivileged child pass through the temporary root. The child drops its group before
  // its user, as it could not change the group afterwards. It exits with 2 if that fails, 1 on a
  // wrong listing and 0 when five of the six entries remain, starting with b.txt.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  // Permissions do not bind root, so the listing runs as nobody in a child process.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        const auto files = listed({m});
        ::_exit(files.size() == 5 && files.front() == Listed{m + "/b.txt", 3} ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  ::chmod((m + "/a").c_str(), 0755);
}

TEST_F(ManagedFiles, RemovesTheEntryItselfAndNeverADirectory) {
  EXPECT_TRUE(removeManagedFile(m + "/b.txt"));
  EXPECT_FALSE(present(m + "/b.txt"));

  EXPECT_TRUE(removeManagedFile(m + "/link-file"));
  EXPECT_FALSE(present(m + "/link-file"));
  EXPECT_TRUE(present(tmp.path() / "outside.txt"));

  EXPECT_TRUE(removeManagedFile(m + "/link-dir"));
  EXPECT_TRUE(present(tmp.path() / "other/x.txt"));

  // Even an empty directory is refused.
  EXPECT_FALSE(removeManagedFile(m + "/empty"));
  EXPECT_TRUE(present(m + "/empty"));
  EXPECT_FALSE(removeManagedFile(m + "/missing"));
}

TEST_F(ManagedFiles, NeverRemovesThroughADirectorySwappedForALink) {
  // Listed as m/a/z.txt, then m/a is replaced by a link to a directory holding a z.txt too.
  const auto files = listManagedFiles({m + "/a"});
  ASSERT_EQ(files.size(), 1u);
  std::filesystem::rename(m + "/a", tmp.path() / "moved");
  tmp.write("victim/z.txt", "keep");
  std::filesystem::create_symlink(tmp.path() / "victim", m + "/a");
  // The path still resolves, now to victim/z.txt, yet both calls must refuse it because a link
  // stands in a directory position.
  EXPECT_FALSE(managedFileStillThere(files[0].path));
  EXPECT_FALSE(removeManagedFile(files[0].path));
  EXPECT_TRUE(present(tmp.path() / "victim/z.txt"));
}

TEST_F(ManagedFiles, StillThereFollowsOnlyTheLastLink) {
  EXPECT_TRUE(managedFileStillThere(m + "/b.txt"));
  EXPECT_TRUE(managedFileStillThere(m + "/link-file"));
  // The link itself exists and is listed, but its target does not, so the answer is false.
  EXPECT_FALSE(managedFileStillThere(m + "/dangling"));
  EXPECT_FALSE(managedFileStillThere(m + "/missing"));
}

}  // namespace
}  // namespace orvane
