#include "net/certificate_text.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <memory>
#include <string_view>

namespace orvane {
namespace {

// Long enough for any name a real certificate holds: a DNS name has at most 253 bytes, and a
// distinguished name rarely more than a few of its 64-byte fields.
constexpr size_t kNameLimit = 253;
constexpr size_t kDistinguishedNameLimit = 320;
// Names beyond these are counted, not shown: a certificate for a hundred hosts says no more
// about the one dialled than its first few do.
constexpr size_t kNamesShown = 8;

// `bytes`, at most `limit` of them, in printable ASCII: a byte outside ' '..'~' and each of
// `alsoEscaped` as \xNN; "..." where it was cut.
std::string printable(std::string_view bytes, size_t limit, std::string_view alsoEscaped = {}) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes.substr(0, limit)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7e || alsoEscaped.find(c) != std::string_view::npos) {
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 0xf];
    } else {
      text += c;
    }
  }
  if (bytes.size() > limit) text += "...";
  return text;
}

std::string addressText(const ASN1_OCTET_STRING* address) {
  const int length = ASN1_STRING_length(address);
  const int family = length == 4 ? AF_INET : length == 16 ? AF_INET6 : AF_UNSPEC;
  char text[INET6_ADDRSTRLEN] = {};
  if (family == AF_UNSPEC ||
      ::inet_ntop(family, ASN1_STRING_get0_data(address), text, sizeof text) == nullptr) {
    return "(not an address)";
  }
  return text;
}

// One name a peer may be reached by, "" for the kinds a host name is never checked against
// (mail addresses, URIs...).
std::string peerNameText(const GENERAL_NAME* name) {
  int type = 0;
  const auto* value = static_cast<const ASN1_STRING*>(GENERAL_NAME_get0_value(name, &type));
  if (type == GEN_DNS) {
    const std::string_view dns(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                               static_cast<size_t>(ASN1_STRING_length(value)));
    // A DNS name never holds a blank, a comma or a backslash: escaped, they cannot pass for a
    // second name or for an escape of ours.
    return "DNS:" + printable(dns, kNameLimit, " ,\\");
  }
  if (type == GEN_IPADD) return "IP:" + addressText(value);
  return {};
}

std::string timeText(const std::tm& time) {
  char text[32];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &time);
  return std::string(text, length);
}

std::string asn1TimeText(const ASN1_TIME* time) {
  std::tm parts{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return "(an unreadable time)";
  return timeText(parts);
}

}  // namespace

std::string distinguishedNameText(const X509_NAME* name) {
  if (name == nullptr || X509_NAME_entry_count(name) == 0) return "an empty name";
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio) return "?";
  // RFC 2253 escapes control characters and every byte above 0x7f already; `printable` stands
  // guard for what it leaves, and bounds the length.
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return printable(std::string_view(data, size > 0 ? static_cast<size_t>(size) : 0),
                   kDistinguishedNameLimit);
}

std::string issuerText(X509* cert) {
  if (X509_self_signed(cert, 0) == 1) return "self-signed";
  return "issued by " + distinguishedNameText(X509_get_issuer_name(cert));
}

std::string alternativeNamesText(const X509* cert) {
  std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)> names(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)),
      GENERAL_NAMES_free);
  if (!names) return {};
  std::string text;
  size_t shown = 0;
  size_t more = 0;
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const std::string name = peerNameText(sk_GENERAL_NAME_value(names.get(), i));
    if (name.empty()) continue;
    if (shown == kNamesShown) {
      ++more;
      continue;
    }
    if (shown++ > 0) text += ", ";
    text += name;
  }
  if (more > 0) text += " and " + std::to_string(more) + " more";
  return text;
}

std::string validityText(const X509* cert) {
  return "valid from " + asn1TimeText(X509_get0_notBefore(cert)) + " until " +
         asn1TimeText(X509_get0_notAfter(cert));
}

std::string utcText(std::time_t time) {
  std::tm parts{};
  if (::gmtime_r(&time, &parts) == nullptr) return "(an unreadable time)";
  return timeText(parts);
}

}  // namespace orvane
