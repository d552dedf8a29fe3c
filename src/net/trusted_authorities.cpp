#include "net/trusted_authorities.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>

#include "common/files/file_io.h"
#include "common/files/unique_fd.h"

namespace orvane {
namespace {

// OpenSSL's reason for the last failure, its queue emptied.
std::string openSslReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown reason";
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "error " + std::to_string(code);
}

// OpenSSL reads its default bundle (SSL_CERT_FILE, or the system's) and keeps quiet when it
// cannot. A bundle that is missing is fine; one that could not be opened for want of a
// descriptor would leave the links trusting less than the system does, which would show only
// later, and misleadingly, as a refused certificate.
Status defaultBundleOpens() {
  const char* named = std::getenv(X509_get_default_cert_file_env());
  const std::string path = named != nullptr ? named : X509_get_default_cert_file();
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok() && (errno == EMFILE || errno == ENFILE)) {
    return Error::fromErrno("trusted authorities: open", path, errno);
  }
  return {};
}

// Where OpenSSL's default paths and `caFile` point, named as the operator set them.
std::string trustSources(const std::string& caFile) {
  std::string where;
  for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    if (!where.empty()) where += ", ";
    where += std::string(name) + "=" + value;
  }
  if (where.empty()) where = "the system's store";
  if (!caFile.empty()) where += ", ca_file=" + caFile;
  return where;
}

}  // namespace

Result<TrustedAuthorities> TrustedAuthorities::load(const std::string& caFile) {
  TrustedAuthorities trusted;
  trusted.sources_ = trustSources(caFile);
  trusted.store_.reset(X509_STORE_new(), X509_STORE_free);
  if (!trusted.store_) return Error("trusted authorities: " + openSslReason());
  if (Status opens = defaultBundleOpens(); !opens) return opens.error();
  if (X509_STORE_set_default_paths(trusted.store_.get()) != 1) {
    // A missing system bundle is not fatal: ca_file may be all that is trusted.
    ERR_clear_error();
  }
  if (caFile.empty()) return trusted;
  // Read first, for the system's own words when the file is missing or unreadable.
  auto readable = readWholeFile(caFile);
  if (!readable) return Error::wrap("ca_file", readable.error());
  if (X509_STORE_load_file(trusted.store_.get(), caFile.c_str()) != 1) {
    return Error("ca_file " + caFile + ": no certificate read (" + openSslReason() + ")");
  }
  return trusted;
}

void TrustedAuthorities::installIn(SSL_CTX* context) const {
  SSL_CTX_set1_cert_store(context, store_.get());
}

}  // namespace orvane
