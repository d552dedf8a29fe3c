// "config.json" in the working directory, read where "lifecycle.load" asks for it (it wins
// over the request's params) and where the link check looks at the configuration the
// connector would have.
#pragma once

#include <optional>
#include <string>

#include "common/error.h"

namespace orvane {

inline constexpr const char* kConfigFileName = "config.json";

struct ConfigFile {
  std::optional<std::string> text;  // the file's contents, when it was read
  std::optional<Error> unreadable;  // why a file that is there could not be read
};

ConfigFile readConfigFile();

}  // namespace orvane
