#include "kb/kb_tools.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvane {
namespace {

using Ordered = nlohmann::ordered_json;

// Made from the catalogue's tables, independently of the code under test.
Ordered goldenCatalogue() {
  const auto path = std::filesystem::path(__FILE__).parent_path() / "kb_tools_golden.json";
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot open " << path;
  std::stringstream text;
  text << in.rdbuf();
  return Ordered::parse(text.str());
}

TEST(KbToolCatalogue, MatchesTheTablesWordForWordAndInOrder) {
  const std::string text = encodeToolCatalogue(kbTools());
  const Ordered written = Ordered::parse(text);
  const Ordered golden = goldenCatalogue();
  ASSERT_EQ(written.size(), golden.size());
  for (size_t i = 0; i < golden.size(); ++i) {
    EXPECT_EQ(written[i], golden[i]) << "tool " << i << " " << golden[i]["name"];
  }
  // Member order is part of the form, and the text is compact.
  EXPECT_EQ(text, golden.dump());
}

TEST(KbToolCatalogue, FollowsTheStructuralRules) {
  const auto tools = kbTools();
  ASSERT_EQ(tools.size(), 13u);
  size_t params = 0;
  std::set<std::string> names;
  for (const auto& tool : tools) {
    EXPECT_TRUE(names.insert(tool.Name).second) << tool.Name;
    params += tool.Parameters.size();
    for (const auto& p : tool.Parameters) {
      EXPECT_TRUE(p.Type == "string" || p.Type == "integer" || p.Type == "boolean" ||
                  p.Type == "array")
          << tool.Name << "." << p.Name;
      if (p.Name == "scope") {
        EXPECT_EQ(&p, &tool.Parameters.front()) << tool.Name;
        EXPECT_FALSE(p.Required);
        EXPECT_EQ(p.Enum, (std::vector<std::string>{"personal", "enterprise", "industry"}));
      } else {
        EXPECT_TRUE(p.Enum.empty()) << tool.Name << "." << p.Name;
      }
    }
  }
  EXPECT_EQ(params, 46u);

  for (const char* name :
       {"talvo_kb_search", "talvo_kb_search_in_document", "talvo_kb_unified_search"}) {
    for (const auto& tool : tools) {
      if (tool.Name != name) continue;
      for (const auto& p : tool.Parameters) EXPECT_NE(p.Name, "scope") << name;
    }
  }
}

TEST(KbToolCatalogue, WritesRequiredAlwaysEnumOnlyOnScopeAndAnEmptyListLast) {
  const Ordered written = Ordered::parse(encodeToolCatalogue(kbTools()));
  for (const auto& tool : written) {
    EXPECT_TRUE(tool.at("parameters").is_array());
    for (const auto& p : tool.at("parameters")) {
      EXPECT_TRUE(p.at("required").is_boolean());
      EXPECT_EQ(p.contains("enum"), p.at("name") == "scope");
    }
  }
  const auto& last = written.back();
  EXPECT_EQ(last.at("name"), "talvo_kb_list_industries");
  EXPECT_EQ(last.at("parameters").dump(), "[]");
}

TEST(KbToolCatalogue, RegistrationParamsHoldTheWholeCatalogue) {
  const RawJson params = toolRegistrationParams();
  EXPECT_EQ(params.text(), "{\"tools\":" + encodeToolCatalogue(kbTools()) + "}");
}

TEST(KbToolTable, NamesEachToolsMethodAndNothingElse) {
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
  for (const auto& [tool, method] : table) {
    const KbToolDef* found = findKbTool(tool);
    ASSERT_NE(found, nullptr) << tool;
    EXPECT_EQ(found->Method, method) << tool;
    EXPECT_EQ(found->Saves == SavesDownload::yes, tool == "talvo_kb_download_file") << tool;
  }
  for (const char* other : {"", "kb.search", "talvo_kb_search ", "TALVO_KB_SEARCH", "search"}) {
    EXPECT_EQ(findKbTool(other), nullptr) << other;
  }
}

}  // namespace
}  // namespace orvane
