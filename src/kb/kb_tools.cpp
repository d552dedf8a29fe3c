#include "kb/kb_tools.h"

#include "common/json/json_text.h"

namespace orvane {
namespace {

// These fill the "required" column of the parameter rows; whether a tool saves a download is the
// separate SavesDownload::yes or no.
constexpr bool yes = true;
constexpr bool no = false;

// One row of a tool's parameter table, in the table's column order.
struct ParamRow {
  // Takes a copy, so each tool has its own scope parameter, and buildTools can move from one row
  // without emptying the others.
  ParamRow(const KbParam& shared) : param(shared) {}  // NOLINT: lets the scope stand in a row
  // The last member, Enum, stays empty, so a parameter written as a plain row is encoded without
  // an "enum".
  ParamRow(std::string name, std::string type, bool required, std::string description)
      : param{std::move(name), std::move(type), std::move(description), required, {}} {}
  KbParam param;
};

struct ToolRow {
  // The short form, for a tool whose answer goes to the agent as it came. A row that names
  // SavesDownload as its third value picks the constructor below.
  ToolRow(std::string name, std::string method, std::string description,
          std::vector<ParamRow> parameters)
      : ToolRow(std::move(name), std::move(method), SavesDownload::no, std::move(description),
                std::move(parameters)) {}
  // In the initialisers the name inside std::move is the parameter, which hides the member of the
  // same name.
  ToolRow(std::string name, std::string method, SavesDownload saves, std::string description,
          std::vector<ParamRow> parameters)
      : name(std::move(name)),
        method(std::move(method)),
        saves(saves),
        description(std::move(description)),
        parameters(std::move(parameters)) {}
  std::string name;
  std::string method;
  SavesDownload saves;
  std::string description;
  std::vector<ParamRow> parameters;
};

// Nine of the tools take this same first parameter; it is the catalogue's only enum.
const KbParam kScope = {"scope",
                        "string",
                        "知识库范围：personal=个人, enterprise=组织, industry=行业",
                        no,
                        {"personal", "enterprise", "industry"}};

// Each tool once: the name the model calls it by, the cloud-host method that carries it out,
// whether its answer is a file to save, what the model is told of it, and its parameters.
// clang-format off
std::vector<ToolRow> toolRows() {
  // The order of the rows is the order of the announcement. The descriptions refer to other tools
  // and to parameters by name, so a rename has to be carried into those texts too. The download
  // row also states the "/tmp/" rule and the default directory, which saveDownloadedFile takes
  // from kDownloadRoot and DownloadPlace; a change there has to be repeated here.
  return {
      {"talvo_kb_list_folders", "kb.list_folders",
       "列出Talvo知识库的文件夹和文件。scope=personal/enterprise/industry，folder_id=0 表示根目录。检索策略：(1) 搜行业内容前先用 talvo_kb_list_industries 获取 industry_id，再用本工具 scope=industry 浏览行业目录结构找到相关文件夹；(2) 用 search 参数按文件名模糊查找；(3) 拿到 folder_id 后可传给 talvo_kb_search 的 folders 参数缩小检索范围。",
       {
           kScope,
           {"folder_id", "integer", no, "文件夹 ID，0=根目录。不传或传 0 都返回根目录内容"},
           {"folder_only", "boolean", no, "只返回文件夹（不含文件）"},
           {"search", "string", no, "按文件名模糊搜索（如搜'废水'找废水相关文件夹/文件）"},
           {"industry_id", "integer", no, "行业 ID（scope=industry 时必填，先用 talvo_kb_list_industries 查）"},
       }},
      {"talvo_kb_search", "kb.search",
       "在Talvo知识库中做语义检索（向量搜索+重排序）。返回最相关的段落及来源文档。检索策略：(1) 不传 folders 时默认搜用户个人库+企业库（不含行业库）；(2) 搜行业内容必须先传 folders（含 folder_type=industry 和 industry_id），否则搜不到行业文档；(3) 如果命中 0 条，不要反复换关键词重试——应该先用 talvo_kb_list_folders 浏览目录找到相关文件夹，再用 folders 参数限定范围搜索；(4) 如果找到了相关文档但段落不够，用 talvo_kb_read_document 读全文或用 talvo_kb_search_in_document 在文档内细搜。",
       {
           {"query", "string", yes, "检索问题或关键词（用自然语言描述要找的内容，如'工业废水处理工艺流程图'）"},
           {"top_k", "integer", no, "返回条数，默认 5，建议 5-10"},
           {"folders", "array", no, "限定检索范围的文件夹列表，每项 {id, folder_type, industry_id?}。folder_type 取值: personal/enterprise/industry。不传=搜个人库+企业库。搜行业内容时必填。"},
       }},
      {"talvo_kb_search_in_document", "kb.search_in_document",
       "在单个文档内做语义检索（向量搜索）。query 为自然语言问题，doc_id 指定目标文档。返回该文档内最相关的段落。",
       {
           {"query", "string", yes, "检索问题或关键词"},
           {"doc_id", "integer", yes, "文档 ID"},
           {"top_k", "integer", no, "返回条数，默认 10"},
       }},
      {"talvo_kb_unified_search", "kb.unified_search",
       "统一搜索：跨个人/组织/行业知识库搜索，支持同时限定文件夹和文档 ID。返回最相关的段落及来源文档。",
       {
           {"query", "string", yes, "检索问题或关键词"},
           {"folders", "array", no, "限定检索范围的文件夹列表，每项 {id, folder_type, industry_id?}；不传=全局"},
           {"doc_ids", "array", no, "限定搜索的文档 ID 列表（整数数组）"},
           {"top_k", "integer", no, "返回条数，默认 10"},
       }},
      {"talvo_kb_read_document", "kb.read_document",
       "读取Talvo知识库中某个文档的完整内容（按 doc_id）。内容会截断到 max_chars（默认 8000）。先用 list_folders 或 search 拿到 doc_id。",
       {
           kScope,
           {"doc_id", "integer", yes, "文档 ID（来自 list_folders 的 file id 或 search 的 doc_info.id）"},
           {"max_chars", "integer", no, "内容截断上限，默认 8000"},
       }},
      {"talvo_kb_get_file_info", "kb.get_file_info",
       "获取Talvo知识库中单个文件的详细信息（名称、类型、大小、路径、上传时间等）。",
       {
           kScope,
           {"doc_id", "integer", yes, "文档 ID"},
           {"folder_id", "integer", no, "文件所在文件夹 ID，0=根目录"},
       }},
      {"talvo_kb_download_file", "kb.download_file", SavesDownload::yes,
       "下载Talvo知识库中的文件（权限范围内，不限大小）。文件会保存到容器内 /tmp/kb_downloads/ 目录（可用 dir 参数自定义，必须以 /tmp/ 开头），返回本地路径，之后可用 pdftotext/pandoc/python 等工具处理该文件。",
       {
           kScope,
           {"doc_id", "integer", yes, "文档 ID（来自 list_folders 的 file id 或 search 的 doc_info.id）"},
           {"industry_id", "integer", no, "行业 ID（scope=industry 时必填，先用 talvo_kb_list_industries 查）"},
           {"dir", "string", no, "自定义落盘目录（必须以 /tmp/ 开头，如 /tmp/papers/arxiv-2026）；不传默认 /tmp/kb_downloads"},
       }},
      {"talvo_kb_create_folder", "kb.create_folder",
       "在Talvo知识库中创建文件夹。",
       {
           kScope,
           {"folder_name", "string", yes, "新文件夹名称"},
           {"parent_folder_id", "integer", no, "父文件夹 ID，0=根目录"},
           {"industry_id", "integer", no, "行业 ID（scope=industry 时必填）"},
       }},
      {"talvo_kb_rename_folder", "kb.rename_folder",
       "重命名Talvo知识库中的文件夹。",
       {
           kScope,
           {"folder_id", "integer", yes, "要重命名的文件夹 ID"},
           {"new_folder_name", "string", yes, "新文件夹名称"},
           {"industry_id", "integer", no, "行业 ID（scope=industry 时必填）"},
       }},
      {"talvo_kb_rename_doc", "kb.rename_doc",
       "重命名Talvo知识库中的文档（文件名）。",
       {
           kScope,
           {"doc_id", "integer", yes, "文档 ID"},
           {"new_doc_name", "string", yes, "新文档名称"},
           {"industry_id", "integer", no, "行业 ID（scope=industry 时必填）"},
       }},
      {"talvo_kb_move_folder", "kb.move_folder",
       "将文件夹移动到另一个文件夹下。",
       {
           kScope,
           {"folder_id", "integer", yes, "要移动的文件夹 ID"},
           {"target_folder_id", "integer", yes, "目标父文件夹 ID，0=根目录"},
           {"industry_id", "integer", no, "行业 ID（scope=industry 时必填）"},
       }},
      {"talvo_kb_move_document", "kb.move_document",
       "调整文档在文件夹内的排序位置（before/after 相对于目标文档）。",
       {
           kScope,
           {"doc_id", "integer", yes, "要移动的文档 ID"},
           {"target_doc_id", "integer", yes, "参考文档 ID"},
           {"position", "string", yes, "插入位置：before 或 after"},
           {"industry_id", "integer", no, "行业 ID（scope=industry 时必填）"},
       }},
      {"talvo_kb_list_industries", "kb.list_industries",
       "列出你所属的所有行业（含 industry_id 和权限位）。行业知识库工具（list_folders/search/read_document）都需要 industry_id，先用本工具查到 industry_id 再调用。",
       {}},  // no parameters
  };
}
// clang-format on

void appendParam(std::string& out, const KbParam& p) {
  // The keys are fixed text, and only the values go through appendString, which supplies their
  // quotes as well as the escaping. The row for "folder_only" comes out as
  // {"name":"folder_only","type":"boolean","description":"...","required":false}.
  out += "{\"name\":";
  json::appendString(out, p.Name);
  out += ",\"type\":";
  json::appendString(out, p.Type);
  out += ",\"description\":";
  json::appendString(out, p.Description);
  out += ",\"required\":";
  out += p.Required ? "true" : "false";
  // For kScope this adds ,"enum":["personal","enterprise","industry"] after "required"; with an
  // empty list the member is left out altogether.
  if (!p.Enum.empty()) {
    out += ",\"enum\":[";
    for (size_t i = 0; i < p.Enum.size(); ++i) {
      if (i > 0) out += ',';
      json::appendString(out, p.Enum[i]);
    }
    out += ']';
  }
  out += '}';
}

// Method and the download flag are not written: they steer the connector and are not announced. A
// tool without parameters, such as talvo_kb_list_industries, still gets "parameters":[].
void appendTool(std::string& out, const KbToolDef& tool) {
  out += "{\"name\":";
  json::appendString(out, tool.Name);
  out += ",\"description\":";
  json::appendString(out, tool.Description);
  out += ",\"parameters\":[";
  for (size_t i = 0; i < tool.Parameters.size(); ++i) {
    if (i > 0) out += ',';
    appendParam(out, tool.Parameters[i]);
  }
  out += "]}";
}

std::vector<KbToolDef> buildTools() {
  std::vector<KbToolDef> tools;
  // The loop keeps the temporary vector alive until it ends, so the rows can be moved from instead
  // of copied.
  for (auto& row : toolRows()) {
    // The values are matched by position, and the order differs from ToolRow's: the description
    // comes second, an empty parameter list third and the method fourth. Name, description and
    // method are all strings in the row, so mixing them up could pass the compiler unnoticed.
    KbToolDef tool{
        std::move(row.name), std::move(row.description), {}, std::move(row.method), row.saves};
    // Takes the KbParam out of its row wrapper; the order of the parameters is kept.
    for (auto& p : row.parameters) tool.Parameters.push_back(std::move(p.param));
    tools.push_back(std::move(tool));
  }
  return tools;
}

}  // namespace

const std::vector<KbToolDef>& kbTools() {
  // Built on the first call, and only once even if several threads arrive together. It is const
  // from then on, so references and pointers into it stay valid while coroutines wait.
  static const std::vector<KbToolDef> tools = buildTools();
  return tools;
}

// An exact, case-sensitive match, found by scanning the list. The null for an unknown name is what
// executeKbTool turns into the unknown-tool failure. A pointer that is found can be held across
// the cloud call, as the list is never rebuilt.
const KbToolDef* findKbTool(std::string_view name) {
  for (const KbToolDef& tool : kbTools()) {
    if (tool.Name == name) return &tool;
  }
  return nullptr;
}

std::string encodeToolCatalogue(const std::vector<KbToolDef>& tools) {
  std::string out = "[";
  for (size_t i = 0; i < tools.size(); ++i) {
    // The comma goes before each tool but the first, so one tool gives [{...}], two give
    // [{...},{...}] and an empty list gives [].
    if (i > 0) out += ',';
    appendTool(out, tools[i]);
  }
  out += ']';
  return out;
}

// The text is encoded anew on each call, from the list that kbTools keeps.
RawJson toolRegistrationParams() {
  // The catalogue is our own constant text, so it always scans.
  return RawJson::fromText("{\"tools\":" + encodeToolCatalogue(kbTools()) + "}").value();
}

}  // namespace orvane
