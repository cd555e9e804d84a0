// Any input redacts without a crash and as one pass per rule over the whole
// text would, and secrets set into known contexts amid fuzzed filler never
// reach the output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../tests/one_pass_per_rule.hpp"
#include "velmora/redaction/redactor.hpp"

using namespace velmora::redaction;

namespace {

// Contexts whose rule takes the secret placed after them; `%` marks the spot.
constexpr std::string_view k_templates[] = {
    "snmp-server community % RO",
    "enable secret 5 %",
    "set snmp community \"%\"",
    "tacacs-server key 7 %",
    "neighbor 10.0.0.1 password %",
    " wpa-psk ascii 0 %",
    "https://ops:%@host/x",
    "{\"api_token\": \"%\"}",
    "password = %",
    "crypto isakmp key % address 1.2.3.4",
};

// Filler without ASCII letters cannot form a context that takes a
// template's keywords away from its rule.
std::string filler(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = static_cast<char>('0' + (c % 10));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Redactor redactor;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto& table = *shared_rule_table();
  if (redactor.redact(input) != testing::redact_one_pass_per_rule(table, input, {}, testing::plain_mark)) std::abort();
  {
    ConversationRedactor turn;
    (void)turn.redact(input);
    (void)turn.redact_api_text(input);
  }
  if (size < 3) return 0;

  // Secret: "Zq" and up to 16 letters and digits chosen by the first bytes.
  constexpr std::string_view alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  const std::size_t secret_length = 6 + data[0] % 12;
  std::string secret = "Zq";
  for (std::size_t i = 0; i < secret_length; ++i) {
    secret += alphabet[(data[1] * 31u + i * 7u + data[2]) % alphabet.size()];
  }
  const std::string_view tmpl = k_templates[data[1] % std::size(k_templates)];
  const std::string_view rest = input.substr(3);
  const std::size_t cut = rest.empty() ? 0 : data[2] % (rest.size() + 1);

  std::string text = filler(rest.substr(0, cut));
  text += '\n';
  const std::size_t spot = tmpl.find('%');
  text += tmpl.substr(0, spot);
  text += secret;
  text += tmpl.substr(spot + 1);
  text += '\n';
  text += filler(rest.substr(cut));

  const std::string out = redactor.redact(text);
  if (out != testing::redact_one_pass_per_rule(table, text, {}, testing::plain_mark)) std::abort();
  if (out.find(secret) != std::string::npos) std::abort();
  ConversationRedactor turn;
  if (turn.redact(text).find(secret) != std::string::npos) std::abort();
  return 0;
}
