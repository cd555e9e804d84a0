/*
 * Passes text through a Redactor built once on first call, using the rules rule_names() returns.
 */
#include "velmora/agent/redaction.hpp"

#include "velmora/redaction/redactor.hpp"

namespace velmora::agent {

std::string redact_pem_blocks(std::string_view text) {
  static const redaction::Redactor redactor;
  return redactor.redact(text, redaction::Redactor::rule_names());
}

}  // namespace velmora::agent
