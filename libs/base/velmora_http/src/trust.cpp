/*
 * Builds client TLS settings around a choice of trust anchors: a hashed folder when strict_tls is
 * off, or PEM texts loaded from a folder of root certificates when it is on. If that loading
 * fails, the error goes to the caller and no settings are returned. The pinned variant takes its
 * anchors as given and adds the pin_aware_verifier hook.
 */
#include "velmora/http/trust.hpp"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "velmora/core/read_file.hpp"

namespace velmora::http {
namespace {

// How many certificates a PEM text holds.
std::size_t trust_certificate_count(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  std::size_t n = 0;
  // The reader returns null at the end of the text or at a block it cannot parse, so counting
  // stops there.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_free(cert);
    ++n;
  }
  BIO_free(bio);
  return n;
}

Result<std::vector<std::string>> read_builtin_roots(const std::string& folder) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  // An error while opening or advancing ends the loop, and ec tells it apart from a normal end
  // below.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".crt" || it->path().extension() == ".pem") files.push_back(it->path());
  }
  if (ec) return fail("the built-in root certificates cannot be read from " + folder + ": " + ec.message());
  // Directory order is unspecified; sorting makes the order of the anchors repeatable.
  std::sort(files.begin(), files.end());
  std::vector<std::string> pems;
  std::size_t anchors = 0;
  for (const auto& file : files) {
    auto text = core::read_file(file);
    // One unreadable or certificate-free file is skipped; it is an error only when the whole
    // folder yields no certificate.
    if (!text) continue;
    const std::size_t n = trust_certificate_count(*text);
    if (n == 0) continue;
    anchors += n;
    pems.push_back(std::move(*text));
  }
  if (anchors == 0)
    return fail("the built-in root certificates cannot be read from " + folder + ": no certificate found");
  return pems;
}

}  // namespace

ClientSettings platform_tls_settings(std::optional<TrustAnchors> anchors) {
  ClientSettings s;
  s.use_os_trust = true;
  s.trust = std::move(anchors);
  return s;
}

Result<ClientSettings> tls_settings(bool strict_tls, const TrustPaths& paths) {
  if (!strict_tls) return platform_tls_settings(TrustAnchors{.pem = {}, .hashed_folder = paths.system_store});
  auto roots = read_builtin_roots(paths.builtin_roots);
  if (!roots) return std::unexpected(roots.error());
  return platform_tls_settings(TrustAnchors{.pem = std::move(*roots), .hashed_folder = std::nullopt});
}

ClientSettings pinned_tls_settings(std::shared_ptr<PinStore> pins, std::shared_ptr<PinStore> rejected,
                                   std::optional<TrustAnchors> anchors) {
  ClientSettings s = platform_tls_settings(std::move(anchors));
  s.verify = pin_aware_verifier(std::move(pins), std::move(rejected));
  return s;
}

}  // namespace velmora::http
