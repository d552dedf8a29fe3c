#include "net/tls_failure.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <ctime>
#include <string>

#include "net/certificate_text.h"

namespace orvane {
namespace {

// What the verification refused first: OpenSSL stops at it.
struct Refusal {
  int error = X509_V_OK;
  int depth = 0;         // 0 for the peer's own certificate, 1 for its issuer...
  X509* at = nullptr;    // the certificate refused, one reference held
  X509* leaf = nullptr;  // the peer's own certificate, one reference held

  Refusal() = default;
  Refusal(const Refusal&) = delete;
  Refusal& operator=(const Refusal&) = delete;
  ~Refusal() {
    X509_free(at);
    X509_free(leaf);
  }
};

void freeRefusal(void*, void* refusal, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<Refusal*>(refusal);
}

// OpenSSL hands out ex_data indexes for the life of the process: one is taken, the first time
// a handshake needs it, and every connection's refusal is freed with its SSL.
int refusalIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, freeRefusal);
  return index;
}

X509* referenced(X509* cert) {
  return cert != nullptr && X509_up_ref(cert) == 1 ? cert : nullptr;
}

int noteRefusal(int preverified, X509_STORE_CTX* store) {
  if (preverified == 1) return 1;
  auto* tls =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* refusal =
      tls != nullptr ? static_cast<Refusal*>(SSL_get_ex_data(tls, refusalIndex())) : nullptr;
  if (refusal != nullptr && refusal->error == X509_V_OK) {
    refusal->error = X509_STORE_CTX_get_error(store);
    refusal->depth = X509_STORE_CTX_get_error_depth(store);
    refusal->at = referenced(X509_STORE_CTX_get_current_cert(store));
    refusal->leaf = referenced(X509_STORE_CTX_get0_cert(store));
  }
  return 0;  // the refusal stands: this only watches
}

bool issuerUnknown(int error) {
  return error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
         error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
         error == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE ||
         error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
}

// The authority that nothing trusted vouches for: the refused certificate itself when it is its
// own issuer (a root sent along), else the issuer it names.
const X509_NAME* untrustedAuthority(const Refusal& refusal) {
  return X509_self_signed(refusal.at, 0) == 1 ? X509_get_subject_name(refusal.at)
                                              : X509_get_issuer_name(refusal.at);
}

// What the reason turns on, after "<host> presented <subject>, <issuer>".
std::string refusalDetail(const Refusal& refusal, std::string_view host, std::string_view trusted) {
  const std::string trust = " (trusted: " + std::string(trusted) + ")";
  if (refusal.error == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT) {
    return ", which the connector does not trust" + trust + "; give it in ca_file to trust it";
  }
  if (issuerUnknown(refusal.error)) {
    const X509_NAME* authority = untrustedAuthority(refusal);
    std::string detail;
    if (X509_NAME_cmp(authority, X509_get_issuer_name(refusal.leaf)) != 0) {
      detail = ", whose chain ends at " + distinguishedNameText(authority);
    }
    return detail + ", which the connector does not trust" + trust +
           "; a TLS-inspecting proxy would look like this: give its authority in ca_file";
  }
  if (refusal.error == X509_V_ERR_HOSTNAME_MISMATCH ||
      refusal.error == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    const std::string names = alternativeNamesText(refusal.leaf);
    return trust + "; it holds " + (names.empty() ? "no alternative names" : names) + ", not " +
           std::string(host);
  }
  const bool leafRefused = refusal.depth == 0;
  const std::string refused = distinguishedNameText(X509_get_subject_name(refusal.at));
  if (refusal.error == X509_V_ERR_CERT_NOT_YET_VALID ||
      refusal.error == X509_V_ERR_CERT_HAS_EXPIRED) {
    return trust + "; " + (leafRefused ? "" : "in its chain, " + refused + " is ") +
           validityText(refusal.at) + ", the machine's time is " + utcText(std::time(nullptr));
  }
  return trust + (leafRefused ? "" : "; refused in its chain: " + refused);
}

}  // namespace

Status keepRefusal(SSL* tls) {
  const Error cannot("tls handshake: cannot watch the certificate's verification");
  const int index = refusalIndex();
  if (index < 0) return cannot;
  // Set once for each SSL: a second would leak the first, as SSL_free frees only the last set.
  auto* refusal = SSL_get_ex_data(tls, index) == nullptr ? new Refusal : nullptr;
  if (refusal != nullptr && SSL_set_ex_data(tls, index, refusal) != 1) {
    delete refusal;
    return cannot;
  }
  SSL_set_verify(tls, SSL_get_verify_mode(tls), noteRefusal);
  return {};
}

Error tlsHandshakeError(SSL* tls, const boost::system::error_code& failure, std::string_view host,
                        std::string_view trusted) {
  const long result = SSL_get_verify_result(tls);
  if (result == X509_V_OK) return Error("tls handshake: " + failure.message());
  std::string text = "tls handshake: certificate verify failed: ";
  text += X509_verify_cert_error_string(result);
  const auto* refusal = static_cast<const Refusal*>(SSL_get_ex_data(tls, refusalIndex()));
  if (refusal == nullptr || refusal->leaf == nullptr || refusal->at == nullptr) {
    return Error(text + " (trusted: " + std::string(trusted) + ")");
  }
  text += ": " + std::string(host) + " presented " +
          distinguishedNameText(X509_get_subject_name(refusal->leaf)) + ", " +
          issuerText(refusal->leaf) + refusalDetail(*refusal, host, trusted);
  return Error(std::move(text));
}

}  // namespace orvane
