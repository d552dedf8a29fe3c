#include "config/config_file.h"

#include <cerrno>
#include <system_error>

#include "common/files/file_io.h"

namespace orvane {

ConfigFile readConfigFile() {
  auto file = readWholeFile(kConfigFileName);
  if (file) return {std::move(*file), std::nullopt};
  if (file.error().code() == std::error_code(ENOENT, std::generic_category())) return {};
  return {std::nullopt, file.error()};
}

}  // namespace orvane
