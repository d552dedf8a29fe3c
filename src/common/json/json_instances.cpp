// The one copy of nlohmann/json's parser and serializer (see json_instances.h).
#include "common/json/json_instances.h"

template class nlohmann::basic_json<>;
template class nlohmann::detail::serializer<orvane::json_instances::Json>;
template class nlohmann::detail::output_string_adapter<char, std::string>;
template class nlohmann::detail::json_sax_dom_parser<orvane::json_instances::Json>;
template class nlohmann::detail::json_sax_dom_callback_parser<orvane::json_instances::Json>;
template class nlohmann::detail::lexer<orvane::json_instances::Json,
                                       orvane::json_instances::CharAdapter>;
template class nlohmann::detail::lexer<orvane::json_instances::Json,
                                       orvane::json_instances::StringAdapter>;
template class nlohmann::detail::parser<orvane::json_instances::Json,
                                        orvane::json_instances::CharAdapter>;
template class nlohmann::detail::parser<orvane::json_instances::Json,
                                        orvane::json_instances::StringAdapter>;
