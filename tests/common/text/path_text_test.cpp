#include "common/text/path_text.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(PathText, CleansLexically) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"/", "/"},
      {"//tmp///a//", "/tmp/a"},
      {"/tmp/./a/.", "/tmp/a"},
      {"/tmp/../etc/passwd", "/etc/passwd"},
      {"/../../x", "/x"},
      {"/tmp/uploads/file-/", "/tmp/uploads/file-"},
      {"/tmp/uploads/.", "/tmp/uploads"},
      {"/tmp/uploads/..", "/tmp"},
      {"a/../../b", "../b"},
      {"a/..", "."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cleanPath(in), out) << in;
}

TEST(PathText, TakesTheLastElement) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"/", "/"},
      {"///", "/"},
      {"a/b/", "b"},
      {"../../etc/passwd", "passwd"},
      {"report.pdf", "report.pdf"},
      {" /tmp/a.txt  ", "a.txt  "},
      {"..", ".."},
      {"x/.", "."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(lastPathElement(in), out) << in;
}

TEST(PathText, ResolvesOnTheTextAlone) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},
      {"/", "/"},
      {"//tmp///x//", "/tmp/x"},
      {"/tmp/./x/.", "/tmp/x"},
      {"/tmp/../etc", "/etc"},
      {"/..", "/"},
      {"/tmp/a/../..", "/"},
      {"a/../..", ".."},
      {"../a/./b", "../a/b"},
      {"/tmp/x/..", "/tmp"},
      {"/tmp/.../x", "/tmp/.../x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cleanPath(in), out) << in;
  EXPECT_EQ(joinPath("/tmp/d/", "q1.pdf"), "/tmp/d/q1.pdf");
  EXPECT_EQ(joinPath("/tmp/d", "."), "/tmp/d");
  EXPECT_EQ(joinPath("/tmp/d", ".."), "/tmp");
}

}  // namespace
}  // namespace orvane
