/*
 * Builds a TOML inventory as one string from the device index alone, with no randomness, so the
 * same count gives the same text on every run.
 */
#pragma once

// The inventory the device-list benchmarks read: 10,000 devices written as
// by hand, with comments, groups, tags and a few jump hosts.

#include <string>

namespace velmora::bench {

constexpr int k_devices = 10000;

inline std::string make_inventory(int devices) {
  std::string out = "# Velmora inventory\ngroups = [\"site-a\", \"site-a/core\", \"lab\"]\n\n";
  out += "[auth.lab]\nusername = \"admin\"\nsecret = { backend = \"keyring\", key = \"lab\" }\n\n";
  out += "[auth.keys]\nusername = \"ops\"\nsecret = { backend = \"ssh_key\", path = \"~/.ssh/id_ed25519\" }\n\n";
  for (int i = 0; i < devices; ++i) {
    const std::string n = std::to_string(i);
    out += "# rack " + std::to_string(i % 40) + "\n[[device]]\n";
    out += "id = \"dev-" + n + "\"\n";
    out += "host = \"10." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + ".1\"\n";
    if (i % 3 == 0) out += "port = 2222\n";
    out += "vendor = \"" + std::string(i % 2 ? "junos" : "cisco_ios_xe") + "\"\n";
    out += "group = \"site-a/core\"\n";
    out += "tags = [\"core\", \"rack-" + std::to_string(i % 40) + "\"]\n";
    // Every fifth device, from 0, uses "keys"; both names must match the auth tables written
    // above.
    out += std::string("auth = \"") + (i % 5 ? "lab" : "keys") + "\"\n";
    // Devices 9, 19, 29 and so on go through dev-0, which has no jump of its own, so chains stay
    // one hop long.
    if (i % 10 == 9) out += "jump_via = \"dev-0\"  # bastion\n";
    out += "\n";
  }
  return out;
}

}  // namespace velmora::bench
