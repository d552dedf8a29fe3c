// The host token and the upload password that the developer host hands the connector: made
// fresh for each run, compared without leaking where they differ, never shown.
#pragma once

#include <string>

namespace orvane::devhost {

// 32 random bytes from OpenSSL's generator, in lower-case hex.
std::string randomSecret();

// Compares secrets in time that does not depend on where they differ.
bool sameSecret(const std::string& given, const std::string& expected);

}  // namespace orvane::devhost
