/*
 * Reads secret references, authentication schemes and endpoint kinds from JSON, and writes schemes
 * back. The two tagged readers are built once and picked by a tag key, "backend" or "scheme"; the
 * variant's own record reader then takes the remaining content. The TOML decoders use the same two
 * readers, so a change to a field or tag here changes both formats.
 */
#include "velmora/inventory/json_codec.hpp"

#include <memory>
#include <variant>

#include "tagged_readers.hpp"
#include "velmora/json/record_reader.hpp"

namespace velmora::inventory {

namespace detail {

namespace {

Result<std::string> read_path_text(const nlohmann::json& v) {
  // Refuses non-strings itself so that the message says a path was expected.
  if (!v.is_string()) return fail(json::invalid_type(json::describe(v), json::expect::path));
  return v.get<std::string>();
}

// Absent or null: no passphrase. Otherwise a whole nested reference.
Result<std::shared_ptr<const SecretRef>> read_passphrase(const nlohmann::json& v) {
  if (v.is_null()) return nullptr;
  // A passphrase is a full secret reference, so it may itself be an ssh_key with a passphrase, and
  // reading recurses one level for each nesting.
  auto ref = secret_ref_reader().read(v);
  if (!ref) return std::unexpected(std::move(ref.error()));
  // SecretRef can contain another SecretRef, so the inner one is held through a pointer.
  return std::make_shared<const SecretRef>(std::move(*ref));
}

}  // namespace

const json::TaggedReader<SecretRef>& secret_ref_reader() {
  using namespace secret_ref;
  using json::RecordReader;
  // The passphrase reader calls this function again, but only while reading. During construction
  // it is merely stored, so the static is complete before any recursion reaches it.
  static const auto reader =
      json::TaggedReader<SecretRef>("SecretRef", "backend")
          .fields<Keyring>("keyring", "Keyring", RecordReader<Keyring>("Keyring").field("key", &Keyring::key))
          .fields<SshAgent>("ssh_agent", "SshAgent",
                            RecordReader<SshAgent>("SshAgent")
                                .defaulted("public_key_fingerprint", &SshAgent::public_key_fingerprint))
          .fields<Op>("op", "Op", RecordReader<Op>("Op").field("reference", &Op::reference))
          .fields<Env>("env", "Env", RecordReader<Env>("Env").field("var", &Env::var))
          .fields<SshKey>("ssh_key", "SshKey",
                          RecordReader<SshKey>("SshKey")
                              .field("path", &SshKey::path, read_path_text)
                              .defaulted("passphrase", &SshKey::passphrase, read_passphrase))
          .fields<EncryptedFile>("encrypted_file", "EncryptedFile",
                                 RecordReader<EncryptedFile>("EncryptedFile")
                                     .field("path", &EncryptedFile::path, read_path_text))
          .unit<Prompt>("prompt");
  return reader;
}

const json::TaggedReader<AuthScheme>& auth_scheme_reader() {
  using namespace auth_scheme;
  using json::RecordReader;
  // A unit variant has only its tag, while the others name the fields they take. Both ApiKey
  // fields may be left out; the username of Basic and of LoginCredentials may not.
  static const auto reader =
      json::TaggedReader<AuthScheme>("AuthScheme", "scheme")
          .unit<None>("none")
          .fields<ApiKey>("api_key", "ApiKey",
                          RecordReader<ApiKey>("ApiKey")
                              .defaulted("header", &ApiKey::header)
                              .defaulted("value_prefix", &ApiKey::value_prefix))
          .unit<Bearer>("bearer")
          .fields<Basic>("basic", "Basic", RecordReader<Basic>("Basic").field("username", &Basic::username))
          .fields<LoginCredentials>(
              "login_credentials", "LoginCredentials",
              RecordReader<LoginCredentials>("LoginCredentials").field("username", &LoginCredentials::username));
  return reader;
}

}  // namespace detail

Result<SecretRef> decode_secret_ref_json(const nlohmann::json& v) { return detail::secret_ref_reader().read(v); }

Result<AuthScheme> decode_auth_scheme_json(const nlohmann::json& v) { return detail::auth_scheme_reader().read(v); }

Result<ApiEndpointKind> decode_api_endpoint_kind_json(const nlohmann::json& v) {
  // The result is a position in the text table, so the table must follow the enumerators' order
  // for the cast below to be right.
  auto index = json::read_text_or_map(v, k_api_endpoint_kind_texts);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<ApiEndpointKind>(*index);
}

// Writes the tag first, then the fields of the active variant. None and Bearer match no branch and
// give the tag alone, as in {"scheme":"bearer"}.
void encode_auth_scheme_json(json::Writer& w, const AuthScheme& scheme) {
  w.begin_object();
  json::write_member(w, "scheme", scheme.scheme());
  if (const auto* key = std::get_if<auth_scheme::ApiKey>(&scheme.value)) {
    json::write_member(w, "header", key->header);
    // An empty prefix is left out. The reader declares this field as defaulted, so the object can
    // still be read back.
    if (!key->value_prefix.empty()) json::write_member(w, "value_prefix", key->value_prefix);
  } else if (const auto* basic = std::get_if<auth_scheme::Basic>(&scheme.value)) {
    json::write_member(w, "username", basic->username);
  } else if (const auto* login = std::get_if<auth_scheme::LoginCredentials>(&scheme.value)) {
    json::write_member(w, "username", login->username);
  }
  w.end_object();
}

}  // namespace velmora::inventory
