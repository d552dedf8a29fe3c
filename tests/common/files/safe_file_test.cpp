#include "common/files/safe_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

std::string safeFileContents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

UniqueFd openDirForTest(const fs::path& dir) {
  return UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// A tree with a link where a directory should be, and one where a file should be.
struct LinkedTree {
  test::TempDir temp;
  fs::path root = temp.path();
  LinkedTree() {
    temp.write("real/file", "inside");
    temp.write("outside/file", "outside");
    fs::create_symlink(root / "outside", root / "real/dirlink");
    fs::create_symlink(root / "outside/file", root / "real/filelink");
  }
};

TEST(SafeFile, OpensAPathOnlyWhenNoElementIsALink) {
  LinkedTree tree;
  auto plain = openNoFollow((tree.root / "real/file").string(), O_RDONLY);
  ASSERT_TRUE(plain) << plain.error().text();

  struct Case {
    const char* path;
    int err;
  };
  for (const Case& c : {Case{"real/dirlink/file", ENOTDIR}, Case{"real/filelink", ELOOP},
                        Case{"real/missing/file", ENOENT}}) {
    auto opened = openNoFollow((tree.root / c.path).string(), O_RDONLY);
    ASSERT_FALSE(opened) << c.path;
    EXPECT_EQ(opened.error().code().value(), c.err) << c.path;
  }
}

TEST(SafeFile, SplitsAPathIntoItsParentAndLastElement) {
  LinkedTree tree;
  auto slashes = openParentNoFollow((tree.root / "real//file/").string());
  ASSERT_TRUE(slashes);
  EXPECT_EQ(slashes->name, "file");
  auto real = realPathOf(slashes->dir.get(), "real");
  ASSERT_TRUE(real);
  EXPECT_EQ(fs::path(*real), fs::canonical(tree.root / "real"));

  auto root = openParentNoFollow("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, ".");

  for (const std::string& bad : {std::string(), std::string("/tmp/a\0b", 8)}) {
    auto refused = openParentNoFollow(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code().value(), EINVAL);
  }
}

TEST(SafeFile, WalksEachElementInTurnAndStopsAtTheFirstFailure) {
  LinkedTree tree;
  std::vector<std::string> walked;
  const OpenStep recording = [&](int parent, const std::string& name, std::string_view upTo) {
    walked.emplace_back(upTo);
    return openDirNoFollow(parent, name, upTo);
  };
  auto through = openEachElement(openDirForTest(tree.root), "real/dirlink/x", recording);
  ASSERT_FALSE(through);
  EXPECT_EQ(walked, (std::vector<std::string>{"real", "real/dirlink"}));
  EXPECT_EQ(through.error().text(), "open real/dirlink: not a directory");

  auto none = openEachElement(openDirForTest(tree.root), "", recording);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->ok());
}

TEST(SafeFile, CreatesANewFileButNeverThroughALink) {
  LinkedTree tree;
  const UniqueFd dir = openDirForTest(tree.root / "real");
  auto created = createNoFollow(dir.get(), "new", O_WRONLY, 0644, "shown/new");
  ASSERT_TRUE(created) << created.error().text();
  ASSERT_TRUE(writeAll(created->get(), "fresh", "shown/new"));
  EXPECT_EQ(safeFileContents(tree.root / "real/new"), "fresh");

  auto refused = createNoFollow(dir.get(), "filelink", O_WRONLY, 0644, "shown/filelink");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "open shown/filelink: too many levels of symbolic links");
  EXPECT_EQ(safeFileContents(tree.root / "outside/file"), "outside");
}

TEST(SafeFile, ReplacesByRenameLeavingNoTemporary) {
  LinkedTree tree;
  const fs::path real = tree.root / "real";
  const UniqueFd dir = openDirForTest(real);
  ASSERT_TRUE(writeViaTempAndRename(dir.get(), real.string(), "file", "new", ".t-"));
  EXPECT_EQ(safeFileContents(real / "file"), "new");
  // A link at the name is replaced by the file, its target left alone.
  ASSERT_TRUE(writeViaTempAndRename(dir.get(), real.string(), "filelink", "x", ".t-"));
  EXPECT_FALSE(fs::is_symlink(real / "filelink"));
  EXPECT_EQ(safeFileContents(tree.root / "outside/file"), "outside");

  fs::create_directories(real / "busy/inner");
  const Status blocked = writeViaTempAndRename(dir.get(), real.string(), "busy", "x", ".t-");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text(), "rename " + (real / "busy").string() + ": is a directory");

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(real)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"busy", "dirlink", "file", "filelink"}));
}

}  // namespace
}  // namespace orvane
