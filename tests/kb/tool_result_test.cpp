#include "kb/tool_result.h"

#include <gtest/gtest.h>

#include "kb/kb_tool_methods.h"

namespace orvane {
namespace {

using nlohmann::json;

json failure(const std::string& error) {
  return {{"success", false}, {"error", error}};
}

TEST(ToolResultFromResponse, OkPassesAnObjectThroughAndWrapsAnythingElse) {
  const json object = {{"items", {1, 2}}, {"total", 2}};
  EXPECT_EQ(toolResultFromResponse({{"status", "ok"}, {"result", object}}), object);
  const json failedByCloud = {{"success", false}, {"error", "quota"}};
  EXPECT_EQ(toolResultFromResponse({{"status", "ok"}, {"result", failedByCloud}}), failedByCloud);

  const json list = {{{"id", 1}}, {{"id", 2}}};
  EXPECT_EQ(toolResultFromResponse({{"status", "ok"}, {"result", list}}),
            (json{{"success", true}, {"data", list}}));
  EXPECT_EQ(toolResultFromResponse({{"status", "ok"}, {"result", "text"}}),
            (json{{"success", true}, {"data", "text"}}));
  EXPECT_EQ(toolResultFromResponse({{"status", "ok"}}),
            (json{{"success", true}, {"data", nullptr}}));
  EXPECT_EQ(toolResultFromResponse({{"status", "ok"}, {"result", nullptr}}),
            (json{{"success", true}, {"data", nullptr}}));
}

TEST(ToolResultFromResponse, AnythingButOkIsAFailure) {
  struct Case {
    json response;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"status", "error"}, {"error", {{"message", "x"}, {"code", 3}}}}, "x"},
      {{{"status", "error"}, {"error", {{"code", 3}}}}, ""},
      {{{"status", "error"}, {"error", {{"message", 7}}}}, ""},
      {{{"status", "error"}}, "unknown error"},
      {{{"status", "error"}, {"error", "plain text"}}, "unknown error"},
      {{{"status", "OK"}, {"result", {{"a", 1}}}}, "unknown error"},
      {{{"status", true}, {"result", {{"a", 1}}}}, "unknown error"},
      {{{"result", {{"a", 1}}}}, "unknown error"},
      {json::object(), "unknown error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toolResultFromResponse(c.response), failure(c.error)) << c.response;
  }
}

TEST(ToolResultFailures, TextsAsTheAgentSeesThem) {
  EXPECT_EQ(unknownToolFailure("foo"), failure("unknown tool \"foo\""));
  EXPECT_EQ(unknownToolFailure(""), failure("unknown tool \"\""));
  EXPECT_EQ(cloudNotConnectedFailure(Error("ws not connected")),
            failure("host ws not connected: ws not connected"));
  EXPECT_EQ(kbTimedOutFailure(), failure("kb request timed out (30s)"));
  EXPECT_EQ(kbTimedOutFailure().dump(),
            R"x({"error":"kb request timed out (30s)","success":false})x");
}

TEST(KbToolToMethod, MapsEachCatalogueToolAndNothingElse) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"talvo_kb_list_folders", "kb.list_folders"},
      {"talvo_kb_search", "kb.search"},
      {"talvo_kb_search_in_document", "kb.search_in_document"},
      {"talvo_kb_unified_search", "kb.unified_search"},
      {"talvo_kb_read_document", "kb.read_document"},
      {"talvo_kb_get_file_info", "kb.get_file_info"},
      {"talvo_kb_download_file", "kb.download_file"},
      {"talvo_kb_list_industries", "kb.list_industries"},
      {"talvo_kb_create_folder", "kb.create_folder"},
      {"talvo_kb_rename_folder", "kb.rename_folder"},
      {"talvo_kb_rename_doc", "kb.rename_doc"},
      {"talvo_kb_move_folder", "kb.move_folder"},
      {"talvo_kb_move_document", "kb.move_document"},
  };
  for (const auto& [tool, method] : table) EXPECT_EQ(kbToolToMethod(tool), method) << tool;
  for (const char* other : {"", "kb.search", "talvo_kb_search ", "TALVO_KB_SEARCH", "search"}) {
    EXPECT_FALSE(kbToolToMethod(other)) << other;
  }
}

}  // namespace
}  // namespace orvane
