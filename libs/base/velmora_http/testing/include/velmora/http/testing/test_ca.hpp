#pragma once

// Certificates made at run time for TLS tests: a certificate authority that
// issues server certificates for loopback, and self-signed certificates.
//
//   TestCa ca("Velmora Test CA");
//   ServerIdentity id = ca.issue({"127.0.0.1"}, {"localhost"});
//   FakeHttpServer server(handler, id);          // https://127.0.0.1:<port>
//   settings.trust = TrustAnchors{.pem = {ca.certificate_pem()}};

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::http::testing {

// A server's certificate chain (leaf first) and private key, both PEM.
struct ServerIdentity {
  std::string chain_pem;
  std::string key_pem;
  std::string leaf_der;  // the leaf's DER bytes

  // SHA-256 of the leaf's DER bytes.
  std::array<std::uint8_t, 32> fingerprint() const;
};

class TestCa {
 public:
  explicit TestCa(std::string_view common_name);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& certificate_pem() const;
  // A leaf valid for the given IP addresses and DNS names.
  ServerIdentity issue(const std::vector<std::string>& ips, const std::vector<std::string>& names = {}) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A self-signed leaf for the given IP addresses and DNS names.
ServerIdentity self_signed(const std::vector<std::string>& ips, const std::vector<std::string>& names = {});

}  // namespace velmora::http::testing
