#include "kb/lexical_path.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(CleanPath, ResolvesOnTheTextAlone) {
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
