/*
 * Makes P-256 keys and X.509 certificates in memory with OpenSSL and returns them as PEM and DER
 * strings. One builder, make_cert, serves the authority, the leaves it issues and self-signed
 * leaves; the issuer arguments and the ca flag select the kind. TestCa holds its key and
 * certificate so that issue can sign further leaves, while the identities returned are plain
 * strings that may outlive it.
 */
#include "velmora/http/testing/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace velmora::http::testing {
namespace {

// These deleters let a key or certificate be released when a later check throws.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation failed");
  return key;
}

// `value` is in OpenSSL's configuration syntax. The context supplies the issuer and subject
// certificates for values computed from them, such as "hash".
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  // Adds a copy at the end of the list, so the extension itself is still freed here.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null issuer and issuer_key make the certificate self-signed; for an issued one, pass both from
// the same authority.
Cert make_cert(EVP_PKEY* key, std::string_view subject, X509* issuer, EVP_PKEY* issuer_key, bool ca,
               const std::vector<std::string>& ips, const std::vector<std::string>& names) {
  // Gives each certificate in the process a different serial, as one issuer must not use a serial
  // twice.
  static long serial = 1;
  Cert cert(X509_new());
  // The stored value counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Valid from an hour ago, which tolerates small clock differences, until 604800 seconds (7 days)
  // from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  const std::string cn(subject);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  // The subject must be filled in by now, because a self-signed certificate copies its own name as
  // issuer.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
    std::string san;
    for (const auto& ip : ips) san += (san.empty() ? "IP:" : ",IP:") + ip;
    for (const auto& n : names) san += (san.empty() ? "DNS:" : ",DNS:") + n;
    if (!san.empty()) add_extension(cert.get(), signer, NID_subject_alt_name, san);
  }
  // Hashes the public key, so it relies on X509_set_pubkey above.
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers all fields and extensions set before it.
  check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "signing failed");
  return cert;
}

std::string cert_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  // BIO_get_mem_data points into the BIO's own buffer, so the text is copied before the BIO is
  // freed.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string key_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // With no cipher given the key is written unencrypted, so it loads without a passphrase.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string cert_der(X509* cert) {
  unsigned char* data = nullptr;
  // A null pointer makes i2d_X509 allocate the buffer, which must then go back through
  // OPENSSL_free.
  const int n = i2d_X509(cert, &data);
  check(n > 0, "DER encoding");
  std::string out(reinterpret_cast<char*>(data), static_cast<std::size_t>(n));
  OPENSSL_free(data);
  return out;
}

ServerIdentity identity(X509* leaf, EVP_PKEY* key, const std::string& issuer_pem) {
  // The leaf comes before its issuer, the order in which a TLS server sends its chain.
  return ServerIdentity{cert_pem(leaf) + issuer_pem, key_pem(key), cert_der(leaf)};
}

}  // namespace

std::array<std::uint8_t, 32> ServerIdentity::fingerprint() const {
  std::array<std::uint8_t, 32> out{};
  SHA256(reinterpret_cast<const unsigned char*>(leaf_der.data()), leaf_der.size(), out.data());
  return out;
}

struct TestCa::Impl {
  Key key;
  Cert cert;
  // Kept so that certificate_pem can return a reference, valid as long as the TestCa lives.
  std::string pem;
};

TestCa::TestCa(std::string_view common_name) : impl_(std::make_unique<Impl>()) {
  impl_->key = new_key();
  impl_->cert = make_cert(impl_->key.get(), common_name, nullptr, nullptr, true, {}, {});
  impl_->pem = cert_pem(impl_->cert.get());
}

// Defined here, where Impl is complete, as unique_ptr needs to delete it.
TestCa::~TestCa() = default;

const std::string& TestCa::certificate_pem() const { return impl_->pem; }

ServerIdentity TestCa::issue(const std::vector<std::string>& ips, const std::vector<std::string>& names) const {
  // Every leaf gets a fresh key, so two identities from one authority never share one.
  Key key = new_key();
  Cert leaf = make_cert(key.get(), "velmora test server", impl_->cert.get(), impl_->key.get(), false, ips, names);
  return identity(leaf.get(), key.get(), impl_->pem);
}

ServerIdentity self_signed(const std::vector<std::string>& ips, const std::vector<std::string>& names) {
  Key key = new_key();
  Cert leaf = make_cert(key.get(), "velmora self-signed", nullptr, nullptr, false, ips, names);
  return identity(leaf.get(), key.get(), "");
}

}  // namespace velmora::http::testing
