// The developer host's knowledge base answers the connector's "kb." methods; what an agent
// would see through the tools depends on these answers being right.
#include "devhost/knowledge_base.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/text/base64.h"

namespace orvane::devhost {
namespace {

using nlohmann::json;

json data(KnowledgeBase& kb, std::string_view method, const json& params) {
  auto answer = kb.answer(method, params);
  EXPECT_TRUE(answer.ok()) << method << ": " << (answer ? "" : answer.error().text());
  if (!answer) return json();
  EXPECT_EQ((*answer)["success"], true);
  return (*answer)["data"];
}

std::vector<int64_t> idsOf(const json& items) {
  std::vector<int64_t> ids;
  for (const auto& item : items) ids.push_back(item["id"].get<int64_t>());
  return ids;
}

TEST(KnowledgeBase, ListsOneLevelOfAScopeOrSearchesItByName) {
  KnowledgeBase kb;
  const json root = data(kb, "kb.list_folders", json::object());
  EXPECT_EQ(root["scope"], "personal");
  EXPECT_EQ(idsOf(root["folders"]), std::vector<int64_t>{1});
  EXPECT_TRUE(root["files"].empty());

  const json inside = data(kb, "kb.list_folders", {{"folder_id", 1.0}});  // as the bus sends it
  EXPECT_EQ(idsOf(inside["folders"]), std::vector<int64_t>{2});
  EXPECT_EQ(idsOf(inside["files"]), std::vector<int64_t>{101});
  EXPECT_TRUE(
      data(kb, "kb.list_folders", {{"folder_id", 1}, {"folder_only", true}})["files"].empty());

  const json found = data(kb, "kb.list_folders", {{"search", "AERATION"}});
  EXPECT_EQ(idsOf(found["files"]), std::vector<int64_t>{102});

  const json industry = data(kb, "kb.list_folders", {{"scope", "industry"}, {"industry_id", "7"}});
  EXPECT_EQ(idsOf(industry["folders"]), std::vector<int64_t>{4});
  EXPECT_EQ(kb.answer("kb.list_folders", {{"scope", "industry"}}).error().text(),
            "industry_id required");
}

TEST(KnowledgeBase, SearchRanksParagraphsAndKeepsIndustryOutUnlessAsked) {
  KnowledgeBase kb;
  const json hits = data(kb, "kb.search", {{"query", "aeration oxygen"}, {"top_k", 2}})["results"];
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_GE(hits[0]["score"].get<double>(), hits[1]["score"].get<double>());
  EXPECT_NE(hits[0]["content"].get<std::string>().find("oxygen"), std::string::npos);

  // The discharge limits live in the industry library: not searched by default...
  EXPECT_TRUE(data(kb, "kb.search", {{"query", "phosphorus"}})["results"].empty());
  // ...but found once its folder is named, and by the unified search.
  const json named =
      data(kb, "kb.search",
           {{"query", "phosphorus"},
            {"folders", {{{"id", 4}, {"folder_type", "industry"}, {"industry_id", 7}}}}});
  ASSERT_EQ(named["results"].size(), 1u);
  EXPECT_EQ(named["results"][0]["doc_info"]["id"], 104);
  EXPECT_EQ(data(kb, "kb.unified_search", {{"query", "phosphorus"}})["total"], 1);
  EXPECT_EQ(data(kb, "kb.unified_search", {{"query", "phosphorus"}, {"doc_ids", {101}}})["total"],
            0);

  // Subfolders count as inside the folder named.
  const json below = data(kb, "kb.search", {{"query", "diffusers"}, {"folders", {{{"id", 1}}}}});
  EXPECT_EQ(below["total"], 1);

  const json inDoc = data(kb, "kb.search_in_document", {{"query", "sludge"}, {"doc_id", 101}});
  EXPECT_EQ(inDoc["total"], 2);
  EXPECT_EQ(kb.answer("kb.search", json::object()).error().text(), "query required");
}

TEST(KnowledgeBase, ReadsInfoAndDownloadsTheOneFile) {
  KnowledgeBase kb;
  const json read = data(kb, "kb.read_document", {{"doc_id", 103}, {"max_chars", 10}});
  EXPECT_EQ(read["content"], "Site visit");
  EXPECT_EQ(read["truncated"], true);

  const json info = data(kb, "kb.get_file_info", {{"doc_id", 102}});
  EXPECT_EQ(info["path"], "/Water treatment/Process diagrams/aeration-notes.txt");
  EXPECT_EQ(info["type"], "txt");

  const json file = data(kb, "kb.download_file", {{"doc_id", 104}});
  EXPECT_EQ(file["file_name"], "discharge-limits.csv");
  auto bytes = decodeBase64(file["base64"].get<std::string>());
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, kb.downloadable().file);
  EXPECT_EQ(file["size"], bytes->size());

  EXPECT_EQ(kb.answer("kb.download_file", {{"doc_id", 101}}).error().text(),
            "document 101 has no file");
  EXPECT_EQ(kb.answer("kb.read_document", {{"doc_id", 9}}).error().text(), "document 9 not found");
  EXPECT_EQ(kb.answer("kb.read_document", json::object()).error().text(), "doc_id required");
  EXPECT_EQ(kb.answer("kb.nothing", json::object()).error().text(), "unknown method kb.nothing");
  EXPECT_EQ(data(kb, "kb.list_industries", json())["industries"][0]["industry_id"], 7);
}

TEST(KnowledgeBase, ChangesShowInLaterAnswers) {
  KnowledgeBase kb;
  const json made =
      data(kb, "kb.create_folder", {{"folder_name", "Reports"}, {"parent_folder_id", 1}});
  const int64_t id = made["id"];
  EXPECT_EQ(idsOf(data(kb, "kb.list_folders", {{"folder_id", 1}})["folders"]),
            (std::vector<int64_t>{2, id}));

  data(kb, "kb.rename_folder", {{"folder_id", id}, {"new_folder_name", "Monthly reports"}});
  data(kb, "kb.rename_doc", {{"doc_id", 102}, {"new_doc_name", "blowers.txt"}});
  EXPECT_EQ(data(kb, "kb.get_file_info", {{"doc_id", 102}})["path"],
            "/Water treatment/Process diagrams/blowers.txt");

  // A folder moves under another, never under itself or its own subfolder.
  data(kb, "kb.move_folder", {{"folder_id", 2}, {"target_folder_id", id}});
  EXPECT_EQ(data(kb, "kb.get_file_info", {{"doc_id", 102}})["path"],
            "/Water treatment/Monthly reports/Process diagrams/blowers.txt");
  EXPECT_EQ(kb.answer("kb.move_folder", {{"folder_id", 1}, {"target_folder_id", 2}}).error().text(),
            "cannot move a folder into itself");

  // A document moves beside its reference, into the reference's folder.
  const json moved = data(kb, "kb.move_document",
                          {{"doc_id", 102}, {"target_doc_id", 101}, {"position", "before"}});
  EXPECT_EQ(moved["folder_id"], 1);
  EXPECT_EQ(moved["order"], (json{102, 101}));
  EXPECT_EQ(data(kb, "kb.move_document",
                 {{"doc_id", 102}, {"target_doc_id", 101}, {"position", "after"}})["order"],
            (json{101, 102}));
  EXPECT_EQ(
      kb.answer("kb.move_document", {{"doc_id", 102}, {"target_doc_id", 101}, {"position", "up"}})
          .error()
          .text(),
      "position must be before or after");
}

}  // namespace
}  // namespace orvane::devhost
