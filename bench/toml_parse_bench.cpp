// Parsing a large inventory (about 10,000 devices, 4 MiB) into the
// positioned tree and into the lossless document, and one in-place edit of
// such a document.

#include <benchmark/benchmark.h>

#include <string>

#include "velmora/toml/document.hpp"
#include "velmora/toml/parser.hpp"

namespace {

// Builds the TOML text that the three benchmarks below share, so their times refer to the same
// input. The output depends only on `devices`, which keeps runs comparable.
std::string make_inventory(int devices) {
  // `groups` has to come before the first `[[device]]` header; after it, the key would belong to
  // that device.
  std::string out = "# Velmora inventory\ngroups = [\"site-a\", \"site-a/core\", \"lab\"]\n\n";
  for (int i = 0; i < devices; ++i) {
    const std::string n = std::to_string(i);
    out += "# device " + n + "\n[[device]]\n";
    out += "id = \"dev-" + n + "\"\n";
    out += "host = \"dev-" + n + ".site-a.example.net\"\n";
    // `%` and `*` bind equally, left to right: i = 5 gives 22 + 2 * 1000 = 2022, so ports cycle
    // through 22, 1022 and 2022.
    out += "port = " + std::to_string(22 + i % 3 * 1000) + "\n";
    out += "vendor = \"" + std::string(i % 2 ? "junos" : "cisco_ios_xe") + "\"\n";
    out += "group = \"site-a/core\"\n";
    // This `#` is inside a string, while the one after `netbox_id` starts a real comment.
    out += "color = \"#3b82f6\"\n";
    out += "tags = [\"core\", \"edge\", \"rack-" + std::to_string(i % 40) + "\"]\n";
    out += "auth = \"lab\"\n";
    out += "syntax_highlighting = true\n";
    out += "quick_copy_paste = false\n";
    out += "font_family = \"JetBrains Mono\"\n";
    out += "font_size = 14\n";
    out += "bold_color = true\n";
    out += "allow_weak_crypto = false\n";
    out += "netbox_id = \"nb-" + n + "\"  # synced\n";
    // Device 0 has no predecessor; each later one names the device before it, forming one long
    // chain.
    if (i > 0) out += "jump_via = \"dev-" + std::to_string(i - 1) + "\"\n";
    out += "forward_agent = false\n\n";
  }
  out += "[auth.lab]\nusername = \"admin\"\nsecret = { backend = \"keyring\", key = \"lab\" }\n";
  return out;
}

const std::string& inventory() {
  // Built on the first call only; callers fetch it before their timed loop, so generation is not
  // measured.
  static const std::string text = make_inventory(10000);
  return text;
}

void BM_ParseTree(benchmark::State& state) {
  const std::string& text = inventory();
  for (auto _ : state) {
    // `tree` dies at the end of each pass, so freeing it is timed too.
    auto tree = velmora::toml::parse(text);
    if (!tree) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["MiB"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ParseTree)->Unit(benchmark::kMillisecond);

void BM_ParseDocument(benchmark::State& state) {
  const std::string& text = inventory();
  for (auto _ : state) {
    auto doc = velmora::toml::Document::parse(text);
    if (!doc) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDocument)->Unit(benchmark::kMillisecond);

// Each edit re-reads the whole text: this is the price of one change.
void BM_EditOneValue(benchmark::State& state) {
  // Parsed once, outside the timing; the edits then accumulate in this one document.
  auto doc = velmora::toml::Document::parse(inventory());
  if (!doc) {
    state.SkipWithError("parse failed");
    return;
  }
  int port = 0;
  for (auto _ : state) {
    // Values run from 1000 to 1999 and wrap, so successive edits always differ yet keep four
    // digits.
    auto done = doc->set({"device", 5000, "port"}, velmora::toml::NewValue::integer(1000 + (port++ % 1000)));
    if (!done) state.SkipWithError("edit failed");
  }
}
BENCHMARK(BM_EditOneValue)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
