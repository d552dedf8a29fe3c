/*
 * Turns the params of a bus request into a tool name and arguments, reading each member on its
 * own, so a malformed "args" does not lose a good "name".
 */
#include "kb/execution_request.h"

namespace orvane {

ExecutionRequest parseExecutionRequest(const Envelope& request) {
  ExecutionRequest call;
  if (request.Params.empty()) return call;
  auto params = request.Params.parse();
  if (!params || !params->is_object()) return call;
  if (auto name = params->find("name"); name != params->end() && name->is_string()) {
    call.Name = name->get<std::string>();
  }
  if (auto args = params->find("args"); args != params->end() && args->is_object()) {
    call.Args = std::move(*args);
  }
  return call;
}

}  // namespace orvane
