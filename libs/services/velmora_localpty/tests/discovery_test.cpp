/*
 * Runs shell discovery against small shell scripts that stand in for real shells, laid out in
 * temporary folders. A test writes the scripts, describes the surroundings in a DiscoveryInputs
 * (shells file, $SHELL, PATH) and compares the list that comes back, its order included. The first
 * test instead reads the machine it runs on, so it needs bash installed there. The WSL tests feed
 * the list parser and decoder directly, then run the whole path through a fake wsl.exe.
 */
#include "velmora/localpty/discovery.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velmora/testing/testing.hpp"

namespace velmora::localpty {
namespace {

namespace fs = std::filesystem;

// The execute bit matters as much as the body: the PATH search passes over a file that lacks it,
// as the "plain" case below shows.
void write_script(const fs::path& path, const std::string& body) {
  testing::write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

// The result points into `shells`, so it is valid only while that vector lives unchanged. An
// unknown id gives null.
const ShellInfo* find_id(const std::vector<ShellInfo>& shells, std::string_view id) {
  auto it = std::ranges::find_if(shells, [&](const auto& s) { return s.id == id; });
  return it == shells.end() ? nullptr : &*it;
}

TEST(ShellDiscovery, ThisMachineListsBashWithItsVersion) {
  const auto shells = discover_shells();
  const auto* bash = find_id(shells, "bash");
  ASSERT_NE(bash, nullptr);
  EXPECT_EQ(bash->program, "bash");
  EXPECT_EQ(bash->kind, "shell");
  EXPECT_TRUE(fs::path(bash->path).is_absolute());
  ASSERT_TRUE(bash->version);
  EXPECT_THAT(*bash->version, ::testing::HasSubstr("GNU bash, version"));
  EXPECT_EQ(std::ranges::count_if(shells, [](const auto& s) { return s.is_default; }), 1);
}

// The same tool name is planted in several folders, so the returned path tells which PATH entry
// won.
TEST(ShellDiscovery, FindOnPathSearchesOnlyAbsoluteEntries) {
  testing::TempDir dir;
  write_script(dir / "bin/tool", "exit 0\n");
  write_script(dir / "bin2/tool", "exit 0\n");
  testing::write_file(dir / "plain/tool", "not executable");
  fs::create_directories(dir / "folder/tool");
  const auto bin = (dir / "bin").string();
  const auto bin2 = (dir / "bin2").string();
  const auto plain = (dir / "plain").string();
  const auto folder = (dir / "folder").string();

  // A relative entry is resolved against the working folder, where the tool
  // sits too: it must never be taken.
  const fs::path old_cwd = fs::current_path();
  // The working folder belongs to the whole process. The loop below uses EXPECT, which carries on
  // after a mismatch, so the line that restores the folder is still reached.
  fs::current_path(dir.path());
  // In "bin:./bin2:" + bin2 both relative entries lead to a real tool from this folder, yet the
  // answer must be the absolute bin2/tool. Likewise the query "bin/tool" names an existing file,
  // but a relative name with a slash gives nothing even with a good PATH.
  struct Case {
    const char* name;
    std::string query;
    std::optional<std::string> path_env;
    std::optional<std::string> expected;
  } cases[] = {
      {"first absolute entry wins", "tool", bin + ":" + bin2, bin + "/tool"},
      {"empty entry is skipped", "tool", ":" + bin2, bin2 + "/tool"},
      {"relative entries are skipped", "tool", "bin:./bin2:" + bin2, bin2 + "/tool"},
      {"only relative entries", "tool", "bin::.", std::nullopt},
      {"non-executable file skipped", "tool", plain + ":" + bin, bin + "/tool"},
      {"folder of that name skipped", "tool", folder + ":" + bin2, bin2 + "/tool"},
      {"PATH not set", "tool", std::nullopt, std::nullopt},
      {"absolute name ignores PATH", bin2 + "/tool", std::nullopt, bin2 + "/tool"},
      {"relative name with a slash", "bin/tool", bin, std::nullopt},
      {"missing", "nothing-here", bin, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_on_path(c.query, c.path_env), c.expected);
  }
  fs::current_path(old_cwd);
}

// The file's order decides the list's order. The second bash line adds no second entry, the
// missing mksh and the relative sh are dropped, and python comes last, found through PATH rather
// than the file.
TEST(ShellDiscovery, ShellsFromTheShellsFileAndShellVariable) {
  testing::TempDir dir;
  const auto bin = (dir / "bin").string();
  // Listed shells: bash with a version on stdout, zsh on stderr only, fish
  // silent, dash without a probe, tcsh that never ends.
  write_script(dir / "bin/bash", "echo\necho '  GNU bash, version 9.9  '\necho second line\n");
  write_script(dir / "bin/zsh", "echo 'zsh 5.9' >&2\n");
  write_script(dir / "bin/fish", "exit 0\n");
  // If dash were probed, this line would turn up as its version, so the null version checked below
  // shows that it was not run.
  write_script(dir / "bin/dash", "echo should not be asked\n");
  // With exec the sleep takes over the script's own process, so no separate child is left behind
  // when that process is ended.
  write_script(dir / "bin/tcsh", "exec sleep 30\n");
  write_script(dir / "bin/python3", "echo Python 3.99.1\n");
  write_script(dir / "elsewhere/ksh", "exit 0\n");
  testing::write_file(dir / "shells", "# comment\n" + bin + "/bash\n\n" + bin + "/dash\n" + bin + "/zsh\n" + bin +
                                          "/fish  # trailing comment\n" + bin + "/bash\n" + bin + "/tcsh\n" +
                                          "/nonexistent/mksh\nrelative/sh\n");
  DiscoveryInputs inputs{.shells_file = dir / "shells", .shell_env = bin + "/zsh", .path_env = ".:" + bin};

  const auto shells = discover_shells(inputs);
  std::vector<std::string> ids;
  for (const auto& s : shells) ids.push_back(s.id);
  EXPECT_THAT(ids, ::testing::ElementsAre("bash", "dash", "zsh", "fish", "tcsh", "python"));
  // The script prints an empty line, then the padded version, then "second line". The first line
  // with text is taken and its spaces trimmed, which leaves "GNU bash, version 9.9".
  EXPECT_EQ(find_id(shells, "bash")->version, "GNU bash, version 9.9");
  EXPECT_EQ(find_id(shells, "zsh")->version, "zsh 5.9");
  EXPECT_EQ(find_id(shells, "fish")->version, std::nullopt);
  EXPECT_EQ(find_id(shells, "dash")->version, std::nullopt);
  EXPECT_EQ(find_id(shells, "tcsh")->version, std::nullopt);
  const auto* python = find_id(shells, "python");
  EXPECT_EQ(python->kind, "repl");
  EXPECT_EQ(python->label, "Python");
  EXPECT_EQ(python->program, "python3");
  EXPECT_EQ(python->version, "Python 3.99.1");
  EXPECT_EQ(python->path, bin + "/python3");
  // $SHELL names zsh, so zsh alone is the default although it stands third in the list.
  for (const auto& s : shells) {
    SCOPED_TRACE(s.id);
    EXPECT_EQ(s.is_default, s.id == "zsh");
  }

  // $SHELL adds a shell the file does not list, when it is on PATH.
  inputs.shell_env = (dir / "elsewhere/ksh").string();
  inputs.path_env = bin + ":" + (dir / "elsewhere").string();
  inputs.shells_file = dir / "missing-shells-file";
  // The bin folder still holds bash, zsh and the others, but being on PATH does not list a shell
  // by itself; python is looked for there without being named anywhere.
  const auto from_variable = discover_shells(inputs);
  ids.clear();
  for (const auto& s : from_variable) ids.push_back(s.id);
  EXPECT_THAT(ids, ::testing::ElementsAre("ksh", "python"));
  EXPECT_TRUE(from_variable.front().is_default);

  // No PATH: nothing is found.
  inputs.path_env.reset();
  // $SHELL still holds the absolute path of an existing ksh, and even that is not listed without a
  // PATH.
  EXPECT_TRUE(discover_shells(inputs).empty());
}

// The file exists and is executable, but its interpreter does not exist, so the system refuses to
// run it. That must read as "no version", not as an error.
TEST(ShellDiscovery, ProbeThatCannotStartHasNoVersion) {
  testing::TempDir dir;
  testing::write_file(dir / "broken", "#!/nonexistent/interpreter\n");
  fs::permissions(dir / "broken", fs::perms::owner_all);
  EXPECT_EQ(probe_version((dir / "broken").string(), "--version"), std::nullopt);
}

// Blank lines and Docker's own distributions are dropped, whatever their letter case, and the last
// name counts without a line end. The id is lower-cased with spaces turned into dashes, while the
// arguments keep the exact name for wsl.exe.
TEST(WslShells, ShellEntriesFromTheDistributionList) {
  const auto entries = collect_shell_entries(
      "Ubuntu-22.04\r\ndocker-desktop\r\n\r\n  \r\nDocker-Desktop-Data\r\nDebian GNU",
      "/mnt/c/Windows/System32/wsl.exe");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, "wsl-ubuntu-22.04");
  EXPECT_EQ(entries[0].label, "Ubuntu-22.04 (WSL)");
  EXPECT_EQ(entries[0].args, (std::vector<std::string>{"-d", "Ubuntu-22.04"}));
  EXPECT_EQ(entries[1].id, "wsl-debian-gnu");
  EXPECT_EQ(entries[1].label, "Debian GNU (WSL)");
  EXPECT_EQ(entries[1].args, (std::vector<std::string>{"-d", "Debian GNU"}));
  for (const auto& e : entries) {
    EXPECT_EQ(e.path, "/mnt/c/Windows/System32/wsl.exe");
    EXPECT_EQ(e.program, "wsl.exe");
    EXPECT_EQ(e.kind, "wsl");
    EXPECT_FALSE(e.version.has_value());
    EXPECT_FALSE(e.is_default);
  }
  EXPECT_TRUE(collect_shell_entries("", "wsl").empty());
}

// The explicit lengths are needed because a string built from a plain literal ends at its first
// zero byte. For example, e9 00 is U+00E9, which becomes the two UTF-8 bytes c3 a9.
TEST(WslShells, TheListIsReadByBytePairs) {
  const struct {
    const char* what;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"UTF-16LE text", std::string("U\0b\0\r\0\n\0", 8), "Ub\r\n"},
      {"an odd last byte alone", std::string("A\0B", 3), "AB"},
      {"Latin-1 above ASCII", std::string("\xe9\0", 2), "\xc3\xa9"},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_wsl_list(c.bytes), c.text);
  }
}

TEST(WslShells, DiscoveryAsksWslExeOnPathForItsDistributions) {
  testing::TempDir dir;
  const auto bin = (dir / "bin").string();
  DiscoveryInputs inputs;
  // This file is never created and bin holds nothing but wsl.exe, so whatever is listed comes from
  // the distributions.
  inputs.shells_file = dir / "no-shells";
  inputs.path_env = bin;
  inputs.probe_versions = false;
  const struct {
    const char* what;
    const char* script;
    std::vector<std::string> ids;
  } cases[] = {
      // What wsl.exe prints: UTF-16LE with CR LF line ends.
      {"two distributions and Docker's",
       "[ \"$1 $2\" = '-l -q' ] || exit 2\n"
       "printf 'U\\000b\\000u\\000n\\000t\\000u\\000\\r\\000\\n\\000"
       "d\\000o\\000c\\000k\\000e\\000r\\000-\\000d\\000e\\000s\\000k\\000t\\000o\\000p\\000\\r\\000\\n\\000"
       "A\\000l\\000p\\000i\\000n\\000e\\000 \\000X\\000'\n",
       {"wsl-ubuntu", "wsl-alpine-x"}},
      {"a failing wsl.exe", "exit 1\n", {}},
      {"a wsl.exe that never ends", "exec sleep 30\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round overwrites the same wsl.exe. The first script exits with 2 unless it is called
    // with "-l -q", so the arguments are checked too.
    write_script(dir / "bin/wsl.exe", c.script);
    std::vector<std::string> ids;
    for (const auto& s : discover_shells(inputs)) ids.push_back(s.id);
    EXPECT_EQ(ids, c.ids);
  }
  // Off, wsl.exe is not run; without it on PATH there is nothing to ask.
  inputs.list_wsl = false;
  EXPECT_TRUE(discover_shells(inputs).empty());
  inputs.list_wsl = true;
  fs::remove(dir / "bin/wsl.exe");
  EXPECT_TRUE(discover_shells(inputs).empty());
}

}  // namespace
}  // namespace velmora::localpty
