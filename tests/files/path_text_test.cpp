#include "files/path_text.h"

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

}  // namespace
}  // namespace orvane
