/*
 * Builds the errors that secret operations return and turns them into text. The factory functions
 * fill in only the fields their kind uses and leave the others empty; message then chooses the
 * wording by kind, so what a factory stores in a field must fit the place where that kind's
 * message puts it.
 */
#include "velmora/auth/secret_error.hpp"

namespace velmora::auth {
namespace {

SecretError make(SecretError::Kind kind, std::string_view backend, std::string_view detail) {
  return SecretError{kind, std::string(backend), std::string(detail)};
}

}  // namespace

// The operation goes into `detail`: the arguments ssh_key and enroll give the message "backend
// 'ssh_key' does not support enroll".
SecretError SecretError::unsupported(std::string_view backend, std::string_view operation) {
  return make(Kind::unsupported, backend, operation);
}
SecretError SecretError::unavailable(std::string_view backend, std::string_view reason) {
  return make(Kind::unavailable, backend, reason);
}
SecretError SecretError::not_found(std::string_view backend) { return make(Kind::not_found, backend, {}); }
SecretError SecretError::op_cli(std::string_view text) { return make(Kind::op_cli, {}, text); }
SecretError SecretError::resolve_failed(std::string_view text) { return make(Kind::resolve_failed, {}, text); }
SecretError SecretError::enroll_failed(std::string_view text) { return make(Kind::enroll_failed, {}, text); }
SecretError SecretError::key_file(std::string_view text) { return make(Kind::key_file, {}, text); }
// The two passphrase kinds carry no text, as their messages are fixed; the kind alone tells them
// apart.
SecretError SecretError::passphrase_required() { return make(Kind::passphrase_required, {}, {}); }
SecretError SecretError::wrong_passphrase() { return make(Kind::wrong_passphrase, {}, {}); }
SecretError SecretError::key_parse(std::string_view text) { return make(Kind::key_parse, {}, text); }

std::string SecretError::message() const {
  switch (kind) {
    case Kind::unsupported: return "backend '" + backend + "' does not support " + detail;
    case Kind::unavailable: return "backend '" + backend + "' unavailable: " + detail;
    case Kind::not_found: return "no entry for " + backend + " reference";
    case Kind::op_cli: return "op CLI error: " + detail;
    case Kind::resolve_failed: return "resolve failed: " + detail;
    case Kind::enroll_failed: return "enroll failed: " + detail;
    case Kind::key_file: return "ssh key file error: " + detail;
    case Kind::passphrase_required:
      return "this SSH key is passphrase-protected \u2014 add its passphrase to the auth profile";
    case Kind::wrong_passphrase: return "wrong passphrase for the SSH key";
    // Leaves the switch for the return at the end, so the function has a value to give on every
    // path.
    case Kind::key_parse: break;
  }
  return "could not parse the SSH key: " + detail;
}

std::string format_secret_error(const SecretError& error) { return error.message(); }

}  // namespace velmora::auth
