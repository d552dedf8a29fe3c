#include "files/dir_write.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

std::string contentsOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t entriesIn(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {}));
}

TEST(DirWrite, ReplacesAFileWhole) {
  test::TempDir temp;
  // Longer than the new text, so that writing over it without cutting the rest would leave a tail.
  const auto file = temp.write("a", "old contents that are longer");
  ASSERT_TRUE(writeFileInDir(temp.path(), "a", "new"));
  EXPECT_EQ(contentsOf(file), "new");
  EXPECT_EQ(entriesIn(temp.path()), 1u);
}

TEST(DirWrite, AFailedWriteLeavesTheOldFileAndNoPartOfTheNew) {
  test::TempDir temp;
  const auto file = temp.write("a", "old");
  // The file size limit makes the write fail half-way, as a full disk would.
  const Status written = [&] {
    test::FileSizeLimit limit(4096);
    EXPECT_TRUE(limit.set());
    return writeFileInDir(temp.path(), "a", std::string(64 * 1024, 'x'));
  }();

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "write " + (temp.path() / "a").string() + ": file too large");
  EXPECT_EQ(contentsOf(file), "old");
  EXPECT_EQ(entriesIn(temp.path()), 1u);
}

TEST(DirWrite, RefusesLinksDirectoriesAndNamesThatAreNotOneElement) {
  test::TempDir temp;
  const auto target = temp.write("elsewhere/t", "keep");
  const auto dir = temp.path() / "d";
  fs::create_directories(dir / "sub");
  fs::create_symlink(target, dir / "link");
  fs::create_symlink(target.parent_path(), temp.path() / "dirlink");

  EXPECT_FALSE(writeFileInDir(dir, "link", "x"));
  EXPECT_FALSE(writeFileInDir(dir, "sub", "x"));
  for (const char* name : {"", ".", "..", "a/b"}) EXPECT_FALSE(writeFileInDir(dir, name, "x"));
  // A file named t does exist behind dirlink, so following the link would overwrite it.
  EXPECT_FALSE(writeFileInDir((temp.path() / "dirlink").string(), "t", "x"));
  EXPECT_FALSE(writeFileInDir((temp.path() / "missing").string(), "t", "x"));

  EXPECT_EQ(contentsOf(target), "keep");
  EXPECT_EQ(entriesIn(dir), 2u);
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
}

// A NUL byte ends the name at the system call: "b\0c" would be saved as "b" and reported
// under its whole name.
TEST(DirWrite, RefusesANameWithANulByte) {
  test::TempDir temp;
  // The explicit lengths keep the NUL; without them the string would end at "b", a valid name.
  for (const std::string& name : {std::string("b\0c", 3), std::string("b\0", 2)}) {
    EXPECT_FALSE(writeFileInDir(temp.path(), name, "x"));
  }
  EXPECT_EQ(entriesIn(temp.path()), 0u);
}

TEST(DirWrite, MakesDirectoriesAndRefusesAFileInTheWay) {
  test::TempDir temp;
  EXPECT_TRUE(makeDirectories((temp.path() / "a/b/c").string()));
  EXPECT_TRUE(makeDirectories((temp.path() / "a/b/c").string()));
  EXPECT_TRUE(fs::is_directory(temp.path() / "a/b/c"));
  temp.write("f", "");
  const Status blocked = makeDirectories((temp.path() / "f/x").string());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text(),
            "mkdir " + (temp.path() / "f/x").string() + ": not a directory");
}

}  // namespace
}  // namespace orvane
