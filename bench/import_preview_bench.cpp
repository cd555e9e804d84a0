// The work of an import preview after the file is read: decoding the bytes,
// the importer, the identities and the preview rows against an inventory of
// 10,000 devices. A SecureCRT export of 10,000 sessions (UTF-16, as
// SecureCRT writes it) and an OpenSSH client config of 10,000 hosts.

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>

#include "velmora/importers/import.hpp"
#include "velmora/importers/preview.hpp"

namespace {

using namespace velmora;

// Widens each byte to a little-endian UTF-16 unit after the FF FE mark: 'A' becomes 41 00. This
// holds for ASCII only, since a multi-byte character would be split into several wrong units.
std::string utf16le_with_mark(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  out.reserve(ascii.size() * 2 + 2);
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// Spreads the sessions evenly over 100 site folders, so 10,000 gives 100 in each. A remainder of
// the division by 100 is dropped, and fewer than 100 sessions gives empty folders.
std::string securecrt_export(int sessions) {
  auto s = [](std::string_view name, const std::string& value) {
    return "<string name=\"" + std::string(name) + "\">" + value + "</string>\n";
  };
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<VanDyke version=\"3.0\">\n";
  xml += "<key name=\"Credentials\"><key name=\"lab\">" + s("Username", "ops") +
         s("SSH2 Authentications V2", "publickey,password") + "</key></key>\n<key name=\"Sessions\">\n";
  for (int site = 0; site < 100; ++site) {
    xml += "<key name=\"site-" + std::to_string(site) + "\">\n";
    for (int i = 0; i < sessions / 100; ++i) {
      // Site 2, session 5 becomes r2005 at 10.2.0.5. Names stay unique while a site has at most
      // 1000 sessions.
      const std::string n = std::to_string(site * 1000 + i);
      // Odd sessions refer to the shared credential by its title and even ones carry their own
      // user name, so the importer meets both forms.
      xml += "<key name=\"r" + n + "\">\n" + s("Hostname", "10." + std::to_string(site) + ".0." + std::to_string(i)) +
             s("Protocol Name", "SSH2") + "<dword name=\"[SSH2] Port\">22</dword>\n" +
             s("Firewall Name", "Session:site-" + std::to_string(site) + "/jump") +
             (i % 2 ? s("Credential Title", "lab") : s("Username", "admin")) + "</key>\n";
    }
    xml += "</key>\n";
  }
  xml += "</key>\n</VanDyke>\n";
  return utf16le_with_mark(xml);
}

std::string ssh_config(int hosts) {
  std::string out = "Host *\n  ServerAliveInterval 30\n\n";
  for (int i = 0; i < hosts; ++i) {
    const std::string n = std::to_string(i);
    // The index is split in base 250 to keep each octet in range: host 9999 gets 10.39.249.1.
    out += "Host r" + n + " r" + n + ".lab\n  HostName 10." + std::to_string(i / 250) + "." + std::to_string(i % 250) +
           ".1\n  User admin\n  Port 22\n  ProxyJump bastion\n";
    if (i % 3 == 0) out += "  IdentityFile ~/.ssh/lab_ed25519\n";
    out += "\n";
  }
  return out;
}

const std::unordered_set<std::string>& inventory_ids() {
  // Built on the first call and kept. The benchmarks call this inside the timed loop, so the first
  // iteration of the first one also pays for building the set.
  static const std::unordered_set<std::string> ids = [] {
    std::unordered_set<std::string> s;
    for (int i = 0; i < 10000; ++i) s.insert("dev-" + std::to_string(i));
    return s;
  }();
  return ids;
}

void preview(benchmark::State& state, json::ImportSource source, const std::string& bytes) {
  std::size_t rows = 0;
  for (auto _ : state) {
    const std::string text = importers::decode_import_text(bytes);
    auto parsed = importers::parse_import_source(source, text);
    if (!parsed) {
      state.SkipWithError("import failed");
      return;
    }
    auto identities = importers::collect_import_identities(parsed->connections);
    auto preview_rows = importers::collect_import_preview(parsed->connections, inventory_ids());
    // Kept from the last iteration for the counter below.
    rows = preview_rows.size();
    benchmark::DoNotOptimize(identities);
    benchmark::DoNotOptimize(preview_rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
  // Size of the undecoded input, so the UTF-16 export counts two bytes for each character.
  state.counters["MiB"] = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
}

void BM_PreviewSecureCrt10k(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count; the export is generated once.
  static const std::string bytes = securecrt_export(10000);
  preview(state, json::ImportSource::secure_crt, bytes);
}
BENCHMARK(BM_PreviewSecureCrt10k)->Unit(benchmark::kMillisecond);

void BM_PreviewSshConfig10k(benchmark::State& state) {
  static const std::string bytes = ssh_config(10000);
  preview(state, json::ImportSource::ssh_config, bytes);
}
BENCHMARK(BM_PreviewSshConfig10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
