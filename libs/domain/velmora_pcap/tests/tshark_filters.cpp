#include "tshark_filters.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "velmora/testing/testing.hpp"

namespace velmora::pcap::testing {

namespace {

// `text` as a Lua long string that nothing inside it can close. The newline
// after the opening bracket is dropped by Lua, so a leading newline in `text`
// survives.
std::string lua_long_string(const std::string& text) {
  std::string level;
  while (text.find("]" + level) != std::string::npos) level += '=';
  return "[" + level + "[\n" + text + "]" + level + "]";
}

}  // namespace

// A Lua listener per filter records the packets it sees, and the last
// listener's draw prints every list once the file is read.
std::vector<std::vector<int>> tshark_filter_numbers(const std::string& path, const std::vector<std::string>& filters) {
  std::string script =
      "local seen = {}\n"
      "local function listen(i, filter)\n"
      "  local ok, listener = pcall(Listener.new, nil, filter)\n"
      "  if not ok then print('refused ' .. i .. ' ' .. tostring(listener):gsub('\\n', ' ')) return end\n"
      "  seen[i] = {}\n"
      "  function listener.packet(pinfo) table.insert(seen[i], pinfo.number) end\n"
      "end\n";
  for (std::size_t i = 0; i < filters.size(); ++i)
    script += "listen(" + std::to_string(i) + ", " + lua_long_string(filters[i]) + ")\n";
  script +=
      "local last = Listener.new(nil, nil)\n"
      "function last.draw()\n"
      "  for i = 0, " +
      std::to_string(filters.size()) +
      " - 1 do\n"
      "    if seen[i] then print('filter ' .. i .. ':' .. table.concat(seen[i], ' ')) end\n"
      "  end\n"
      "  print('done')\n"
      "end\n";
  const auto script_path = std::filesystem::path(path).parent_path() / "filters.lua";
  velmora::testing::write_file(script_path, script);

  auto r = velmora::testing::run_program({"tshark", "-n", "-q", "-r", path, "-X", "lua_script:" + script_path.string()},
                                         {}, std::chrono::seconds(120));
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
  EXPECT_NE(r.out.find("done\n"), std::string::npos) << "tshark did not finish the script: " << r.out << r.err;

  std::vector<std::vector<int>> out(filters.size());
  std::vector<bool> listed(filters.size(), false);
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string word;
    std::size_t i = 0;
    in >> word;
    if (word == "refused" && in >> i && i < filters.size()) {
      ADD_FAILURE() << "tshark refuses " << filters[i] << ":" << line;
      continue;
    }
    if (word != "filter" || !(in >> i) || i >= filters.size() || in.get() != ':') continue;
    listed[i] = true;
    for (int n; in >> n;) out[i].push_back(n);
  }
  for (std::size_t i = 0; i < filters.size(); ++i)
    EXPECT_TRUE(listed[i]) << "no packet list from tshark for " << filters[i];
  return out;
}

}  // namespace velmora::pcap::testing
