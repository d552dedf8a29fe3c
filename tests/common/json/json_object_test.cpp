#include "common/json/json_object.h"

#include <string>

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Whatever a member holds, the object is written as the tree holding the same members.
TEST(JsonObject, IsWrittenAsTheTreeOfItsMembersWouldBe) {
  const std::string notUtf8 = "bad \xC3 and \xE2\x82 bytes";
  JsonObject object;
  object.set("text", "plain <b> \"q\" \\ \n")
      .set("utf8", "caf\xC3\xA9")
      .set("notUtf8", notUtf8)
      .set("number", 7)
      .set("tree", {{"message", "m"}, {"list", {1, 2}}})
      .setRaw("raw", *RawJson::fromText(R"({"z":1,"a":2})"))
      .setRaw("missing", RawJson())
      .set("replaced", "first")
      .set("replaced", std::string("second"));

  const nlohmann::json tree = {{"text", "plain <b> \"q\" \\ \n"},
                               {"utf8", "caf\xC3\xA9"},
                               {"notUtf8", notUtf8},
                               {"number", 7},
                               {"tree", {{"message", "m"}, {"list", {1, 2}}}},
                               {"missing", nullptr},
                               {"replaced", "second"}};
  std::string expected = json::dump(tree);
  // The raw member goes out as it came, between "number" and "replaced".
  expected.replace(expected.find(R"(,"replaced")"), 0, R"(,"raw":{"z":1,"a":2})");
  EXPECT_EQ(object.dump(), expected);
}

}  // namespace
}  // namespace orvane
