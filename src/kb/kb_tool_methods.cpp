/*
 * Finds a tool's cloud-host method by scanning a fixed table.
 */
#include "kb/kb_tool_methods.h"

#include <utility>

namespace orvane {
namespace {

// A tool with no row here is answered by executeKbTool as unknown, so a new tool needs its row.
constexpr std::pair<std::string_view, std::string_view> kToolMethods[] = {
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

}  // namespace

// The match is exact, so "kb.search" finds nothing. The view returned points at a string literal
// and stays valid throughout the run.
std::optional<std::string_view> kbToolToMethod(std::string_view name) {
  for (const auto& [tool, method] : kToolMethods) {
    if (tool == name) return method;
  }
  return std::nullopt;
}

}  // namespace orvane
