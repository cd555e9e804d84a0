// Feeds arbitrary commands to the check with the shipped policies. Beyond
// not crashing: a command holding an unquoted '>' or a command separator,
// substitution, input redirection or line continuation is never allowed,
// and the same command always gets the same verdict.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velmora/policy/check.hpp"
#include "velmora/policy/engine.hpp"
#include "velmora/policy/pipe.hpp"

namespace {

using velmora::inventory::DeviceVendor;
using namespace velmora::policy;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

const PolicyEngine& engine() {
  static const PolicyEngine e = [] {
    auto loaded = load_shipped_policies(VELMORA_POLICIES_DIR);
    check(loaded.has_value() && !loaded->empty());
    return *loaded;
  }();
  return e;
}

// The check's own quote rules, written apart from it: a quote of one kind
// is text inside the other kind; no escape character.
bool has_unquoted_hazard(std::string_view s) {
  bool single = false;
  bool dbl = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"' && !single) dbl = !dbl;
    if (c == '\'' && !dbl) single = !single;
    if (single || dbl) continue;
    if (c == '>' || c == ';' || c == '&' || c == '`' || c == '<') return true;
    if (c == '$' && i + 1 < s.size() && s[i + 1] == '(') return true;
  }
  return !single && !dbl && !s.empty() && s.back() == '\\';
}

const DeviceVendor k_vendors[] = {
    DeviceVendor(DeviceVendor::Kind::junos),        DeviceVendor(DeviceVendor::Kind::cisco_ios),
    DeviceVendor(DeviceVendor::Kind::cisco_ios_xe), DeviceVendor(DeviceVendor::Kind::cisco_ios_xr),
    DeviceVendor(DeviceVendor::Kind::nxos),         DeviceVendor(DeviceVendor::Kind::arista_eos),
    DeviceVendor(DeviceVendor::Kind::pan_os),       DeviceVendor(DeviceVendor::Kind::unifi),
    DeviceVendor(DeviceVendor::Kind::linux),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const DeviceVendor& vendor = k_vendors[data[0] % std::size(k_vendors)];
  const std::string_view command(reinterpret_cast<const char*>(data + 1), size - 1);
  const PolicyDecision d = check_command(engine(), vendor, command);
  if (has_unquoted_hazard(command)) check(!d.allowed());
  if (d.allowed()) {
    check(!first_control_character(command).has_value());
    check(!has_unquoted_redirection(canonicalize_command(command, {})));
  }
  check(check_command(engine(), vendor, command) == d);
  return 0;
}
