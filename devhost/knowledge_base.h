// The cloud host's knowledge base as the developer host plays it: a few folders in each scope,
// a handful of documents whose paragraphs can be searched, and one document with a file
// behind it for downloads. It answers every "kb." method that the connector's tools call,
// in the shapes that the connector reads ("status" "ok" with a result object, or an error
// text), and it changes as folders and documents are created, renamed and moved.
//
// One caller at a time: the cloud host's server thread asks it everything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace orvane::devhost {

class KnowledgeBase {
 public:
  struct Folder {
    int64_t id = 0;
    std::string name;
    std::string scope;   // "personal", "enterprise" or "industry"
    int64_t parent = 0;  // 0 = the scope's root
    int64_t industry = 0;
  };
  struct Document {
    int64_t id = 0;
    std::string name;
    int64_t folder = 0;
    std::string text;        // what search and read see
    std::string file;        // the bytes behind it; only downloadable documents have some
    std::string uploadedAt;  // RFC 3339
  };

  // The built-in sample (see knowledge_base.cpp).
  KnowledgeBase();

  // The answer to one "kb." request: the result object of an "ok" response, or the text of
  // an "error" response's message.
  Result<nlohmann::json> answer(std::string_view method, const nlohmann::json& params);

  // The document whose file the demo downloads.
  const Document& downloadable() const;

 private:
  Result<nlohmann::json> listFolders(const nlohmann::json& params) const;
  Result<nlohmann::json> search(const nlohmann::json& params) const;
  Result<nlohmann::json> searchInDocument(const nlohmann::json& params) const;
  Result<nlohmann::json> unifiedSearch(const nlohmann::json& params) const;
  Result<nlohmann::json> readDocument(const nlohmann::json& params) const;
  Result<nlohmann::json> fileInfo(const nlohmann::json& params) const;
  Result<nlohmann::json> downloadFile(const nlohmann::json& params) const;
  Result<nlohmann::json> listIndustries() const;
  Result<nlohmann::json> createFolder(const nlohmann::json& params);
  Result<nlohmann::json> renameFolder(const nlohmann::json& params);
  Result<nlohmann::json> renameDocument(const nlohmann::json& params);
  Result<nlohmann::json> moveFolder(const nlohmann::json& params);
  Result<nlohmann::json> moveDocument(const nlohmann::json& params);

  // The best paragraphs of `docs` for `query`, at most `topK`.
  nlohmann::json rankParagraphs(std::string_view query, const std::vector<const Document*>& docs,
                                size_t topK) const;
  // Documents in the folders named by a "folders" argument (subfolders included), or in the
  // personal and enterprise scopes when there is none.
  std::vector<const Document*> documentsIn(const nlohmann::json& folders,
                                           bool industryByDefault) const;
  Folder* findFolder(int64_t id);
  const Folder* findFolder(int64_t id) const;
  Document* findDocument(int64_t id);
  const Document* findDocument(int64_t id) const;
  bool isWithin(int64_t folder, int64_t ancestor) const;
  std::string pathOf(const Document& doc) const;

  std::vector<Folder> folders_;
  std::vector<Document> documents_;  // in their order within each folder
  int64_t nextFolderId_ = 100;
};

}  // namespace orvane::devhost
