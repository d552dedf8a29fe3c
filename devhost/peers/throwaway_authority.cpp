/*
 * Makes two P-256 key pairs with OpenSSL, signs a CA certificate with its own key and a server
 * certificate with the CA's key, and writes PEM files into a folder made by mkdtemp. The
 * constructor does all of this in order: the CA comes first, because the server certificate takes
 * its issuer name, authority key identifier and signature from it. Owners free the OpenSSL objects
 * on scope exit, and a failed check throws std::runtime_error. The CA's private key is never
 * written out, so nothing more can be signed once the constructor returns.
 */
#include "devhost/peers/throwaway_authority.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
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

X509* newCertificate(long serial, const char* commonName, EVP_PKEY* key) {
  X509* cert = X509_new();
  check(cert != nullptr, "X509_new");
  // The field counts from 0: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago, so that a slightly slow clock still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  check(X509_set_pubkey(cert, key), "X509_set_pubkey");
  X509_NAME* name = X509_get_subject_name(cert);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0),
        "X509_NAME_add_entry_by_txt");
  return cert;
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

ThrowawayAuthority::ThrowawayAuthority() {
  char pattern[] = "/tmp/orvane-throwaway-ca-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("throw-away authority: mkdtemp");
  dir_ = pattern;
  caFile_ = dir_ + "/ca.pem";
  certFile_ = dir_ + "/server.pem";
  keyFile_ = dir_ + "/server-key.pem";

  Key caKey(EVP_EC_gen("P-256"));
  Cert ca(newCertificate(1, "Orvane Test CA", caKey.p));
  check(X509_set_issuer_name(ca.p, X509_get_subject_name(ca.p)), "X509_set_issuer_name");
  addExtension(ca.p, ca.p, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(ca.p, ca.p, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(ca.p, ca.p, NID_subject_key_identifier, "hash");
  // Signing comes last, because the signature covers every field and extension set above.
  check(X509_sign(ca.p, caKey.p, EVP_sha256()), "X509_sign (CA)");

  Key serverKey(EVP_EC_gen("P-256"));
  Cert cert(newCertificate(2, "localhost", serverKey.p));
  check(X509_set_issuer_name(cert.p, X509_get_subject_name(ca.p)), "X509_set_issuer_name");
  addExtension(cert.p, ca.p, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert.p, ca.p, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  addExtension(cert.p, ca.p, NID_ext_key_usage, "serverAuth");
  addExtension(cert.p, ca.p, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  addExtension(cert.p, ca.p, NID_authority_key_identifier, "keyid:always");
  check(X509_sign(cert.p, caKey.p, EVP_sha256()), "X509_sign (server)");

  writePem(caFile_, [&](FILE* file) { return PEM_write_X509(file, ca.p); });
  writePem(certFile_, [&](FILE* file) { return PEM_write_X509(file, cert.p); });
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
