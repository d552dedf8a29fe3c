/*
 * Draws secrets from OpenSSL's generator and compares them with its constant-time function.
 */
#include "devhost/secrets.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace orvane::devhost {

std::string randomSecret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("RAND_bytes failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High half first: byte 0x3f gives "3f", so 32 bytes give 64 characters.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool sameSecret(const std::string& given, const std::string& expected) {
  // CRYPTO_memcmp reads given.size() bytes of both strings, so the lengths must match first.
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace orvane::devhost
