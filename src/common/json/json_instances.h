// nlohmann/json is header-only, so every file that parses or writes JSON would compile its
// own copy of the parser and the serializer; under the sanitizers that copy costs several
// seconds per file. They are compiled once, in json_instances.cpp, and declared here so
// that no other file instantiates them.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace orvane::json_instances {
using Json = nlohmann::json;
using CharAdapter = nlohmann::detail::iterator_input_adapter<const char*>;
using StringAdapter = nlohmann::detail::iterator_input_adapter<std::string::const_iterator>;
}  // namespace orvane::json_instances

extern template class nlohmann::basic_json<>;
extern template class nlohmann::detail::serializer<orvane::json_instances::Json>;
extern template class nlohmann::detail::output_string_adapter<char, std::string>;
extern template class nlohmann::detail::json_sax_dom_parser<orvane::json_instances::Json>;
extern template class nlohmann::detail::json_sax_dom_callback_parser<orvane::json_instances::Json>;
extern template class nlohmann::detail::lexer<orvane::json_instances::Json,
                                              orvane::json_instances::CharAdapter>;
extern template class nlohmann::detail::lexer<orvane::json_instances::Json,
                                              orvane::json_instances::StringAdapter>;
extern template class nlohmann::detail::parser<orvane::json_instances::Json,
                                               orvane::json_instances::CharAdapter>;
extern template class nlohmann::detail::parser<orvane::json_instances::Json,
                                               orvane::json_instances::StringAdapter>;
