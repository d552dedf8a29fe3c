#include "devhost/peers/throwaway_authority.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <stdexcept>

namespace orvane::devhost {
namespace {

template <class T, void (*Free)(T*)>
struct Owned {
  T* p = nullptr;
  explicit Owned(T* raw) : p(raw) {
    if (!p) throw std::runtime_error("throw-away authority: OpenSSL allocation failed");
  }
  ~Owned() { Free(p); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};
using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using Cert = Owned<X509, X509_free>;

// X509_sign returns the signature's size and some OpenSSL calls report errors as negative numbers,
// so success is anything above 0, not just 1.
void check(int ok, const char* what) {
  if (ok <= 0) throw std::runtime_error(std::string("throw-away authority: ") + what + " failed");
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // "hash" is computed from the subject's public key and "keyid" is copied from the issuer's
  // subject key identifier, so the key and the issuer's extension must be set before they are
  // asked for.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "X509V3_EXT_conf_nid");
  // The certificate stores its own copy, at the end of the list (-1), so ext is still ours to
  // free.
  check(X509_add_ext(cert, ext, -1), "X509_add_ext");
  X509_EXTENSION_free(ext);
}

X509* newCertificate(long serial, const std::string& commonName, EVP_PKEY* key,
                     std::time_t validFrom, std::time_t validUntil) {
  X509* cert = X509_new();
  check(cert != nullptr, "X509_new");
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  check(ASN1_TIME_set(X509_getm_notBefore(cert), validFrom) != nullptr, "ASN1_TIME_set");
  check(ASN1_TIME_set(X509_getm_notAfter(cert), validUntil) != nullptr, "ASN1_TIME_set");
  check(X509_set_pubkey(cert, key), "X509_set_pubkey");
  X509_NAME* name = X509_get_subject_name(cert);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.data()),
                                   static_cast<int>(commonName.size()), -1, 0),
        "X509_NAME_add_entry_by_txt");
  return cert;
}

// Built from the API rather than from a configuration line, which would stop at a line break
// or split at a comma: the names go in byte for byte.
void addAlternativeNames(X509* cert, const ThrowawayAuthority::Options& options) {
  if (options.dnsNames.empty() && options.ipAddresses.empty()) return;
  GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
  check(names != nullptr, "sk_GENERAL_NAME_new_null");
  const auto add = [&](int type, ASN1_STRING* value) {
    check(value != nullptr, "subject alternative name");
    GENERAL_NAME* name = GENERAL_NAME_new();
    check(name != nullptr, "GENERAL_NAME_new");
    GENERAL_NAME_set0_value(name, type, value);
    check(sk_GENERAL_NAME_push(names, name), "sk_GENERAL_NAME_push");
  };
  for (const std::string& dns : options.dnsNames) {
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    check(text != nullptr && ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size())),
          "ASN1_STRING_set");
    add(GEN_DNS, text);
  }
  for (const std::string& ip : options.ipAddresses) add(GEN_IPADD, a2i_IPADDRESS(ip.c_str()));
  check(X509_add1_ext_i2d(cert, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT),
        "X509_add1_ext_i2d");
  GENERAL_NAMES_free(names);
}

// Makes `cert` an authority's certificate, signed by `issuer` with `issuerKey`, or by itself
// when `issuer` is null.
void makeAuthority(X509* cert, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
  X509* signer = issuer != nullptr ? issuer : cert;
  check(X509_set_issuer_name(cert, X509_get_subject_name(signer)), "X509_set_issuer_name");
  addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(cert, signer, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
  check(X509_sign(cert, issuer != nullptr ? issuerKey : key, EVP_sha256()), "X509_sign (CA)");
}

template <class Write>
void writePem(const std::string& path, Write write) {
  FILE* file = std::fopen(path.c_str(), "w");
  check(file != nullptr, "fopen");
  const int written = write(file);
  // fclose writes out what is still buffered, so a full disk may show only here; its failure
  // counts as 0.
  check(std::fclose(file) == 0 ? written : 0, "PEM write");
}

}  // namespace

ThrowawayAuthority::ThrowawayAuthority(const Options& options) {
  char pattern[] = "/tmp/orvane-throwaway-ca-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("throw-away authority: mkdtemp");
  dir_ = pattern;
  caFile_ = dir_ + "/ca.pem";
  certFile_ = dir_ + "/server.pem";
  keyFile_ = dir_ + "/server-key.pem";

  const std::time_t now = std::time(nullptr);
  Key caKey(EVP_EC_gen("P-256"));
  Cert ca(newCertificate(1, options.authorityName, caKey.p, now - 3600, now + 24 * 3600));
  makeAuthority(ca.p, caKey.p, nullptr, nullptr);
  std::optional<Key> intermediateKey;
  std::optional<Cert> intermediate;
  if (!options.intermediateName.empty()) {
    intermediateKey.emplace(EVP_EC_gen("P-256"));
    intermediate.emplace(newCertificate(3, options.intermediateName, intermediateKey->p, now - 3600,
                                        now + 24 * 3600));
    makeAuthority(intermediate->p, intermediateKey->p, ca.p, caKey.p);
  }

  const std::time_t from = now + options.startsIn.count();
  const std::time_t until = now + options.endsIn.count();
  validFrom_ = std::chrono::system_clock::from_time_t(from);
  validUntil_ = std::chrono::system_clock::from_time_t(until);
  Key serverKey(EVP_EC_gen("P-256"));
  Cert cert(newCertificate(2, options.commonName, serverKey.p, from, until));
  X509* issuer = options.selfSigned ? cert.p : intermediate ? intermediate->p : ca.p;
  EVP_PKEY* issuerKey = options.selfSigned ? serverKey.p
                        : intermediate     ? intermediateKey->p
                                           : caKey.p;
  check(X509_set_issuer_name(cert.p, X509_get_subject_name(issuer)), "X509_set_issuer_name");
  addExtension(cert.p, issuer, NID_basic_constraints, "critical,CA:FALSE");
  if (options.selfSigned) {
    // As `openssl req -x509` makes one: a key usage without keyCertSign would keep OpenSSL
    // from seeing it as its own issuer.
    addExtension(cert.p, issuer, NID_subject_key_identifier, "hash");
  } else {
    addExtension(cert.p, issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert.p, issuer, NID_authority_key_identifier, "keyid:always");
  }
  addExtension(cert.p, issuer, NID_ext_key_usage, "serverAuth");
  addAlternativeNames(cert.p, options);
  check(X509_sign(cert.p, issuerKey, EVP_sha256()), "X509_sign (server)");

  writePem(caFile_, [&](FILE* file) { return PEM_write_X509(file, ca.p); });
  writePem(certFile_, [&](FILE* file) {
    return PEM_write_X509(file, cert.p) &&
           (!intermediate || PEM_write_X509(file, intermediate->p)) &&
           (!options.presentsAuthority || PEM_write_X509(file, ca.p));
  });
  writePem(keyFile_, [&](FILE* file) {
    return PEM_write_PrivateKey(file, serverKey.p, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

ThrowawayAuthority::~ThrowawayAuthority() {
  // rmdir removes only an empty folder, so the files go first.
  for (const std::string* path : {&caFile_, &certFile_, &keyFile_}) ::unlink(path->c_str());
  ::rmdir(dir_.c_str());
}

}  // namespace orvane::devhost
