#include "devhost/knowledge_base.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>

#include "common/text/base64.h"

namespace orvane::devhost {
namespace {

using nlohmann::json;

// Applies when max_chars is absent or cannot be read as an integer.
constexpr size_t kDefaultReadChars = 8000;

// The agent's numbers reach us through the connector's generic JSON values, so 101 may come
// as 101.0; a model also writes "101" now and then.
std::optional<int64_t> intArg(const json& params, const char* key) {
  auto it = params.find(key);
  if (it == params.end()) return std::nullopt;
  if (it->is_number()) {
    const double value = it->get<double>();
    // The cast drops a fraction, so 101.0 gives 101 and 101.7 does too.
    if (std::isfinite(value)) return static_cast<int64_t>(value);
    return std::nullopt;
  }
  if (it->is_string()) {
    const std::string text = it->get<std::string>();
    // Eighteen digits are sure to fit in 64 bits, so stoll below cannot overflow. With the digit
    // test, text such as "-5" or "101.0" is refused.
    if (text.empty() || text.size() > 18) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
      return std::nullopt;
    }
    return std::stoll(text);
  }
  return std::nullopt;
}

// A missing value and one of another type both become "", so callers need a single test for empty.
std::string textArg(const json& params, const char* key) {
  auto it = params.find(key);
  return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Also the answer for a value that is present but unusable, such as a doc_id of "abc".
Error missing(const char* key) {
  return Error(std::string(key) + " required");
}

json ok(json data) {
  return {{"success", true}, {"data", std::move(data)}};
}

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, which bytes above 0x7F have where char is signed;
  // hence the cast to unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string> wordsOf(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : lower(text)) {
    // Bytes with the high bit set count as part of a word, so UTF-8 letters do not split it. "COD,
    // BOD5" gives "cod" and "bod5".
    if (std::isalnum(static_cast<unsigned char>(c)) || (c & 0x80)) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has no specified content; clear() makes it a sound start for the next
      // word.
      word.clear();
    }
  }
  // A word that runs to the end of the text has no separator after it to push it in the loop.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::vector<std::string> paragraphsOf(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\n\n", start);
    if (end == std::string::npos) end = text.size();
    // Two separators in a row leave an empty stretch, which is skipped: "a\n\n\n\nb" gives "a" and
    // "b". For the last paragraph, end + 2 lies past the text and ends the loop.
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

// How many of the query's words the paragraph holds (each counted once), 0 = no match.
int scoreOf(const std::vector<std::string>& query, const std::string& paragraph) {
  const std::string text = lower(paragraph);
  int score = 0;
  for (const auto& word : query) {
    // The word may be found inside a longer one, so "tank" matches "tanks". Words of one byte are
    // passed over, as they would match almost anything.
    if (word.size() > 1 && text.find(word) != std::string::npos) ++score;
  }
  return score;
}

std::string extensionOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  // The part after the last dot, without the dot: "travel-policy.md" gives "md", and a name
  // without a dot gives "".
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

const char* kDischargeCsv =
    "parameter,unit,limit\n"
    "COD,mg/L,50\n"
    "BOD5,mg/L,10\n"
    "ammonia nitrogen,mg/L,5\n"
    "total phosphorus,mg/L,0.5\n"
    "pH,,6-9\n";

}  // namespace

KnowledgeBase::KnowledgeBase() {
  // Fields are id, name, scope, parent and industry. createFolder() takes ids from nextFolderId_,
  // which must stay clear of the ones used here.
  folders_ = {
      {1, "Water treatment", "personal", 0, 0},
      {2, "Process diagrams", "personal", 1, 0},
      {3, "Company policies", "enterprise", 0, 0},
      {4, "Wastewater standards", "industry", 0, 7},
  };
  // The blank lines inside the texts are what paragraphsOf() splits at, so they decide what a
  // search returns as one hit. The field after the text is the file; it is filled for 104 alone,
  // and downloads of the others are refused.
  documents_ = {
      {101, "treatment-overview.md", 1,
       "Industrial wastewater treatment runs in three stages: screening and equalisation, "
       "biological treatment, and polishing before discharge.\n\n"
       "The biological stage uses activated sludge: aeration tanks keep dissolved oxygen "
       "near 2 mg/L so that bacteria break down the organic load (COD and BOD).\n\n"
       "Sludge from the clarifiers is thickened and dewatered; the filtrate returns to the "
       "head of the works.",
       "", "2026-03-02T09:15:00Z"},
      {102, "aeration-notes.txt", 2,
       "Aeration is the largest energy cost of the works, often half of the electricity.\n\n"
       "Fine-bubble diffusers transfer oxygen better than coarse ones; blowers are controlled "
       "from the dissolved oxygen probes in each tank.",
       "", "2026-04-11T14:02:00Z"},
      {103, "travel-policy.md", 3,
       "Site visits to treatment plants are booked through the travel desk.\n\n"
       "Protective equipment is issued on arrival; visitors follow the plant's safety "
       "briefing.",
       "", "2026-01-20T08:00:00Z"},
      {104, "discharge-limits.csv", 4,
       "Discharge limits for treated wastewater: COD 50 mg/L, BOD5 10 mg/L, ammonia nitrogen "
       "5 mg/L, total phosphorus 0.5 mg/L, pH between 6 and 9.",
       kDischargeCsv, "2026-05-05T10:30:00Z"},
  };
}

const KnowledgeBase::Document& KnowledgeBase::downloadable() const {
  // Dereferenced without a test, so document 104 must stay in the sample data. The reference
  // points into documents_ and does not survive a moveDocument().
  return *findDocument(104);
}

Result<json> KnowledgeBase::answer(std::string_view method, const json& params) {
  // Null or array params become an empty object, because value() in the handlers throws on other
  // types. The conditional makes a temporary, which the reference keeps alive to the end of the
  // call.
  const json& args = params.is_object() ? params : json::object();
  using Handler = std::function<Result<json>(const json&)>;
  // Built anew on each call. The lambdas capture this object and are used up before the function
  // returns; the keys view string literals, so they stay valid.
  const std::map<std::string_view, Handler> handlers = {
      {"kb.list_folders", [&](const json& a) { return listFolders(a); }},
      {"kb.search", [&](const json& a) { return search(a); }},
      {"kb.search_in_document", [&](const json& a) { return searchInDocument(a); }},
      {"kb.unified_search", [&](const json& a) { return unifiedSearch(a); }},
      {"kb.read_document", [&](const json& a) { return readDocument(a); }},
      {"kb.get_file_info", [&](const json& a) { return fileInfo(a); }},
      {"kb.download_file", [&](const json& a) { return downloadFile(a); }},
      {"kb.list_industries", [&](const json&) { return listIndustries(); }},
      {"kb.create_folder", [&](const json& a) { return createFolder(a); }},
      {"kb.rename_folder", [&](const json& a) { return renameFolder(a); }},
      {"kb.rename_doc", [&](const json& a) { return renameDocument(a); }},
      {"kb.move_folder", [&](const json& a) { return moveFolder(a); }},
      {"kb.move_document", [&](const json& a) { return moveDocument(a); }},
  };
  auto it = handlers.find(method);
  if (it == handlers.end()) return Error("unknown method " + std::string(method));
  return it->second(args);
}

// ---- reading ----

Result<json> KnowledgeBase::listFolders(const json& params) const {
  std::string scope = textArg(params, "scope");
  if (scope.empty()) scope = "personal";
  const int64_t parent = intArg(params, "folder_id").value_or(0);
  const bool foldersOnly = params.value("folder_only", false) == true;
  const std::string pattern = lower(textArg(params, "search"));
  const int64_t industry = intArg(params, "industry_id").value_or(0);
  // Zero marks a folder without an industry, so it cannot select one.
  if (scope == "industry" && industry == 0) return missing("industry_id");

  // The industry is compared only within the industry scope; elsewhere an industry_id has no
  // effect.
  auto inScope = [&](const Folder& f) {
    return f.scope == scope && (scope != "industry" || f.industry == industry);
  };
  // A search looks through the whole scope; a listing shows one level.
  auto shown = [&](std::string_view name, int64_t parentOfItem) {
    return pattern.empty() ? parentOfItem == parent
                           : lower(name).find(pattern) != std::string::npos;
  };
  // Without a search, folder_id 1 in the personal scope lists folder 2 and document 101. With
  // folder_id absent the parent is 0, which lists folder 1 and no files.
  json folders = json::array();
  json files = json::array();
  for (const auto& f : folders_) {
    if (inScope(f) && shown(f.name, f.parent)) {
      folders.push_back({{"id", f.id}, {"name", f.name}, {"parent_id", f.parent}});
    }
  }
  if (!foldersOnly) {
    for (const auto& d : documents_) {
      // A document has no scope of its own and takes that of its folder; one whose folder is not
      // found is left out.
      const Folder* f = findFolder(d.folder);
      if (f != nullptr && inScope(*f) && shown(d.name, d.folder)) {
        files.push_back({{"id", d.id}, {"name", d.name}, {"folder_id", d.folder}});
      }
    }
  }
  return ok({{"scope", scope}, {"folder_id", parent}, {"folders", folders}, {"files", files}});
}

// Picks the documents a search looks through. The pointers go into documents_ and hold until that
// vector changes.
std::vector<const KnowledgeBase::Document*> KnowledgeBase::documentsIn(
    const json& folders, bool industryByDefault) const {
  std::vector<const Document*> docs;
  // A missing, empty or non-array list means no restriction, not an empty selection.
  const bool restricted = folders.is_array() && !folders.empty();
  for (const auto& d : documents_) {
    const Folder* home = findFolder(d.folder);
    if (home == nullptr) continue;
    bool wanted = false;
    if (restricted) {
      for (const auto& entry : folders) {
        if (!entry.is_object()) continue;
        const auto id = intArg(entry, "id");
        // Subfolders are included: {"id": 1} selects 101 in folder 1 and also 102 in folder 2
        // below it.
        if (id && isWithin(d.folder, *id)) wanted = true;
      }
    } else {
      // Without a restriction, search() leaves industry documents out and unifiedSearch() takes
      // them in. Naming an industry folder reaches them in either case.
      wanted = industryByDefault || home->scope != "industry";
    }
    if (wanted) docs.push_back(&d);
  }
  return docs;
}

// For "aeration oxygen" over the personal samples, the second paragraph of 101 holds both words
// and scores 2, and the two paragraphs of 102 hold one each. The result is 101 with 1.0, then 102
// twice with 0.5.
json KnowledgeBase::rankParagraphs(std::string_view query, const std::vector<const Document*>& docs,
                                   size_t topK) const {
  struct Hit {
    int score;
    const Document* doc;
    std::string paragraph;
  };
  const auto words = wordsOf(query);
  std::vector<Hit> hits;
  for (const Document* doc : docs) {
    for (auto& paragraph : paragraphsOf(doc->text)) {
      const int score = scoreOf(words, paragraph);
      // Paragraphs without a match are dropped here, so a result may be shorter than topK.
      if (score > 0) hits.push_back({score, doc, std::move(paragraph)});
    }
  }
  // A stable sort keeps equal scores in document and paragraph order, so the same query gives the
  // same list.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const Hit& a, const Hit& b) { return a.score > b.score; });
  if (hits.size() > topK) hits.resize(topK);
  json out = json::array();
  // The score becomes the share of query words found. The division is sound because a hit needs at
  // least one matching word, so words is not empty here; words of one letter count in the divisor.
  for (const auto& hit : hits) {
    out.push_back(
        {{"content", hit.paragraph},
         {"score", static_cast<double>(hit.score) / static_cast<double>(words.size())},
         {"doc_info",
          {{"id", hit.doc->id}, {"name", hit.doc->name}, {"folder_id", hit.doc->folder}}}});
  }
  return out;
}

Result<json> KnowledgeBase::search(const json& params) const {
  const std::string query = textArg(params, "query");
  if (query.empty()) return missing("query");
  // The lower bound is applied before the cast, since -1 turned into size_t would be a huge limit.
  // A top_k of 0 or less therefore gives one hit.
  const auto topK = static_cast<size_t>(std::max<int64_t>(1, intArg(params, "top_k").value_or(5)));
  // A null value stands for absent folders, which documentsIn() reads as no restriction.
  const json folders = params.contains("folders") ? params["folders"] : json();
  const json hits = rankParagraphs(query, documentsIn(folders, false), topK);
  // The total is the number of hits returned, after the cut to topK, not the number of matches.
  return ok({{"query", query}, {"total", hits.size()}, {"results", hits}});
}

Result<json> KnowledgeBase::searchInDocument(const json& params) const {
  const std::string query = textArg(params, "query");
  if (query.empty()) return missing("query");
  const auto id = intArg(params, "doc_id");
  if (!id) return missing("doc_id");
  const Document* doc = findDocument(*id);
  if (doc == nullptr) return Error("document " + std::to_string(*id) + " not found");
  const auto topK = static_cast<size_t>(std::max<int64_t>(1, intArg(params, "top_k").value_or(10)));
  // The document is named directly, so the folder and scope rules of documentsIn() play no part;
  // an industry document can be searched this way.
  const json hits = rankParagraphs(query, {doc}, topK);
  return ok({{"query", query}, {"doc_id", *id}, {"total", hits.size()}, {"results", hits}});
}

Result<json> KnowledgeBase::unifiedSearch(const json& params) const {
  const std::string query = textArg(params, "query");
  if (query.empty()) return missing("query");
  const auto topK = static_cast<size_t>(std::max<int64_t>(1, intArg(params, "top_k").value_or(10)));
  const json folders = params.contains("folders") ? params["folders"] : json();
  std::vector<const Document*> docs = documentsIn(folders, true);
  // doc_ids narrows the folder selection and does not add to it: a document has to pass both. An
  // absent or empty list leaves the selection as it is. Ids are compared after a cast, so 104.0
  // matches 104.
  auto ids = params.find("doc_ids");
  if (ids != params.end() && ids->is_array() && !ids->empty()) {
    std::erase_if(docs, [&](const Document* d) {
      return std::none_of(ids->begin(), ids->end(), [&](const json& id) {
        return id.is_number() && static_cast<int64_t>(id.get<double>()) == d->id;
      });
    });
  }
  const json hits = rankParagraphs(query, docs, topK);
  return ok({{"query", query}, {"total", hits.size()}, {"results", hits}});
}

Result<json> KnowledgeBase::readDocument(const json& params) const {
  const auto id = intArg(params, "doc_id");
  if (!id) return missing("doc_id");
  const Document* doc = findDocument(*id);
  if (doc == nullptr) return Error("document " + std::to_string(*id) + " not found");
  // A negative max_chars is raised to 0 before the cast. With 0 the content is empty and truncated
  // is true for a document that has text.
  const auto limit = static_cast<size_t>(
      std::max<int64_t>(0, intArg(params, "max_chars").value_or(kDefaultReadChars)));
  const bool truncated = doc->text.size() > limit;
  return ok({{"id", doc->id},
             {"name", doc->name},
             {"content", truncated ? doc->text.substr(0, limit) : doc->text},
             {"truncated", truncated}});
}

Result<json> KnowledgeBase::fileInfo(const json& params) const {
  const auto id = intArg(params, "doc_id");
  if (!id) return missing("doc_id");
  const Document* doc = findDocument(*id);
  if (doc == nullptr) return Error("document " + std::to_string(*id) + " not found");
  // The size is that of the file when there is one, as a download would deliver it, and otherwise
  // that of the text.
  const size_t size = doc->file.empty() ? doc->text.size() : doc->file.size();
  return ok({{"id", doc->id},
             {"name", doc->name},
             {"type", extensionOf(doc->name)},
             {"size", size},
             {"folder_id", doc->folder},
             {"path", pathOf(*doc)},
             {"uploaded_at", doc->uploadedAt},
             {"downloadable", !doc->file.empty()}});
}

Result<json> KnowledgeBase::downloadFile(const json& params) const {
  const auto id = intArg(params, "doc_id");
  if (!id) return missing("doc_id");
  const Document* doc = findDocument(*id);
  if (doc == nullptr) return Error("document " + std::to_string(*id) + " not found");
  // The same condition that fileInfo() reports as "downloadable", so a caller can find out
  // beforehand.
  if (doc->file.empty()) return Error("document " + std::to_string(*id) + " has no file");
  // The size counts the raw bytes, not the longer base64 text.
  return ok(
      {{"base64", encodeBase64(doc->file)}, {"file_name", doc->name}, {"size", doc->file.size()}});
}

Result<json> KnowledgeBase::listIndustries() const {
  // Id 7 is the industry of the sample folder "Wastewater standards", so listFolders() with the
  // industry scope can be called with it.
  return ok({{"industries", json::array({{{"industry_id", 7},
                                          {"name", "Water and wastewater"},
                                          {"permissions", {"read", "write"}}}})}});
}

// ---- changing ----

Result<json> KnowledgeBase::createFolder(const json& params) {
  const std::string name = textArg(params, "folder_name");
  if (name.empty()) return missing("folder_name");
  std::string scope = textArg(params, "scope");
  if (scope.empty()) scope = "personal";
  const int64_t parent = intArg(params, "parent_folder_id").value_or(0);
  // Parent 0 is the top level and has no entry to look up. An unknown parent is refused, as the
  // new folder would then hang below nothing.
  if (parent != 0 && findFolder(parent) == nullptr) {
    return Error("folder " + std::to_string(parent) + " not found");
  }
  const int64_t industry = intArg(params, "industry_id").value_or(0);
  if (scope == "industry" && industry == 0) return missing("industry_id");
  // All checks come before this line, so a refused call uses up no id. Growing the vector may move
  // its elements: Folder pointers taken earlier are no longer valid, and made is fetched
  // afterwards.
  folders_.push_back({nextFolderId_++, name, scope, parent, industry});
  const Folder& made = folders_.back();
  return ok({{"id", made.id}, {"name", made.name}, {"parent_id", made.parent}, {"scope", scope}});
}

Result<json> KnowledgeBase::renameFolder(const json& params) {
  const auto id = intArg(params, "folder_id");
  if (!id) return missing("folder_id");
  const std::string name = textArg(params, "new_folder_name");
  if (name.empty()) return missing("new_folder_name");
  Folder* folder = findFolder(*id);
  if (folder == nullptr) return Error("folder " + std::to_string(*id) + " not found");
  // Documents and subfolders refer to the folder by id, so nothing else needs an update; paths are
  // built on demand and show the new name at once.
  folder->name = name;
  return ok({{"id", folder->id}, {"name", folder->name}});
}

Result<json> KnowledgeBase::renameDocument(const json& params) {
  const auto id = intArg(params, "doc_id");
  if (!id) return missing("doc_id");
  const std::string name = textArg(params, "new_doc_name");
  if (name.empty()) return missing("new_doc_name");
  Document* doc = findDocument(*id);
  if (doc == nullptr) return Error("document " + std::to_string(*id) + " not found");
  // The type given by fileInfo() comes from the name, so a new extension changes it as well.
  doc->name = name;
  return ok({{"id", doc->id}, {"name", doc->name}});
}

Result<json> KnowledgeBase::moveFolder(const json& params) {
  const auto id = intArg(params, "folder_id");
  if (!id) return missing("folder_id");
  // The target must be given even for the top level: an explicit 0 moves the folder there, while
  // leaving it out is an error.
  const auto target = intArg(params, "target_folder_id");
  if (!target) return missing("target_folder_id");
  Folder* folder = findFolder(*id);
  if (folder == nullptr) return Error("folder " + std::to_string(*id) + " not found");
  if (*target != 0 && findFolder(*target) == nullptr) {
    return Error("folder " + std::to_string(*target) + " not found");
  }
  // Moving folder 1 under folder 2 is refused, because the walk up from 2 reaches 1. The test also
  // catches a folder moved into itself, and it keeps the upward walks from looping for ever.
  if (*target != 0 && isWithin(*target, *id)) {
    return Error("cannot move a folder into itself");
  }
  folder->parent = *target;
  return ok({{"id", folder->id}, {"parent_id", folder->parent}});
}

Result<json> KnowledgeBase::moveDocument(const json& params) {
  const auto id = intArg(params, "doc_id");
  if (!id) return missing("doc_id");
  // The target is another document, not a folder; the moved one takes its place next to it.
  const auto target = intArg(params, "target_doc_id");
  if (!target) return missing("target_doc_id");
  const std::string position = textArg(params, "position");
  if (position != "before" && position != "after") {
    return Error("position must be before or after");
  }
  // With equal ids the reference would be erased along with the moved document, and the second
  // find would come up empty.
  if (*id == *target) return Error("a document cannot move relative to itself");
  auto byId = [](int64_t wanted) { return [wanted](const Document& d) { return d.id == wanted; }; };
  auto from = std::find_if(documents_.begin(), documents_.end(), byId(*id));
  if (from == documents_.end()) return Error("document " + std::to_string(*id) + " not found");
  // Tested before anything is taken out, so a refused call leaves the list as it was.
  if (findDocument(*target) == nullptr) {
    return Error("document " + std::to_string(*target) + " not found");
  }
  // Moved out before the erase destroys the element. The erase also invalidates iterators, which
  // is why the target is looked up afterwards.
  Document moved = std::move(*from);
  documents_.erase(from);
  auto at = std::find_if(documents_.begin(), documents_.end(), byId(*target));
  moved.folder = at->folder;  // beside its reference, so in the reference's folder
  // insert() places the element before at, so "after" steps one further; the end of the vector is
  // a valid place. Moving 101 after 102 gives 102, 101, 103, 104, puts 101 in folder 2 and returns
  // the order 102, 101.
  if (position == "after") ++at;
  documents_.insert(at, std::move(moved));

  json order = json::array();
  const int64_t folder = findDocument(*id)->folder;
  for (const auto& d : documents_) {
    if (d.folder == folder) order.push_back(d.id);
  }
  return ok({{"id", *id}, {"folder_id", folder}, {"order", order}});
}

// ---- lookups ----

KnowledgeBase::Folder* KnowledgeBase::findFolder(int64_t id) {
  auto it =
      std::find_if(folders_.begin(), folders_.end(), [&](const Folder& f) { return f.id == id; });
  // The pointer goes into the vector and holds until folders_ grows. Id 0 matches no sample folder
  // and gives null, which ends the upward walks.
  return it == folders_.end() ? nullptr : &*it;
}

const KnowledgeBase::Folder* KnowledgeBase::findFolder(int64_t id) const {
  // Shares the lookup with the overload above; casting const away does no harm, because that
  // overload only reads.
  return const_cast<KnowledgeBase*>(this)->findFolder(id);
}

KnowledgeBase::Document* KnowledgeBase::findDocument(int64_t id) {
  auto it = std::find_if(documents_.begin(), documents_.end(),
                         [&](const Document& d) { return d.id == id; });
  // Like findFolder(), it returns a pointer into the vector, which an erase or insert in
  // moveDocument() makes invalid.
  return it == documents_.end() ? nullptr : &*it;
}

const KnowledgeBase::Document* KnowledgeBase::findDocument(int64_t id) const {
  return const_cast<KnowledgeBase*>(this)->findDocument(id);
}

// Whether `folder` is `ancestor` or lies below it. Folder moves refuse cycles, so the walk
// ends at a root.
bool KnowledgeBase::isWithin(int64_t folder, int64_t ancestor) const {
  for (const Folder* f = findFolder(folder); f != nullptr; f = findFolder(f->parent)) {
    if (f->id == ancestor) return true;
  }
  return false;
}

std::string KnowledgeBase::pathOf(const Document& doc) const {
  std::string path = "/" + doc.name;
  // The path grows at the front while the walk climbs. For 102 it goes from "/aeration-notes.txt"
  // through "/Process diagrams/aeration-notes.txt" to "/Water treatment/Process
  // diagrams/aeration-notes.txt".
  for (const Folder* f = findFolder(doc.folder); f != nullptr; f = findFolder(f->parent)) {
    path = "/" + f->name + path;
  }
  return path;
}

}  // namespace orvane::devhost
