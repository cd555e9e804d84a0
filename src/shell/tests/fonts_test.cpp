/*
 * Checks which monospaced font families are listed, and in what order. The list rules are first
 * tried on hand-made faces. The fixture tests then copy installed fonts into two temporary
 * folders, patch some family names, and point Fontconfig there through FONTCONFIG_FILE. That
 * variable also reaches the fc-list child process, so the listing under test and the reference see
 * the same folders. The redirect therefore has to come before either of them is asked.
 */
#include "velmora/shell/fonts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "velmora/testing/testing.hpp"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

// Only the first family of a face counts, so "Zed Mono Bold" never shows up. Duplicates are
// dropped on exact spelling alone, which keeps both "alpha mono" and "Alpha Mono"; their
// lower-cased forms tie, and the original bytes then put the capital first. An extension is
// accepted in all lower or all upper case, and must belong to the file, not to a folder such as
// "/f.ttf".
TEST(MonospaceFamilies, ListRules) {
  auto face = [](std::string file, std::vector<std::string> families, bool mono = true) {
    return FontFace{std::move(file), std::move(families), mono};
  };
  const auto got = monospace_family_names({
      face("/f/a.ttf", {"Zed Mono"}),
      face("/f/b.ttf", {"  Padded Mono\t"}),
      face("/f/c.ttf", {"   "}),                          // blank: left out
      face("/f/d.ttf", {}),                               // no family: left out
      face("/f/e.ttf", {"Sans"}, false),                  // proportional
      face("/f/f.otf", {"alpha mono"}),
      face("/f/g.OTF", {"Alpha Mono"}),
      face("/f/h.ttc", {"Zed Mono", "Zed Mono Bold"}),    // duplicate family
      face("/f/i.Ttf", {"Mixed Case Extension"}),         // not a listed file
      face("/f/j.woff2", {"Web Mono"}),                   // not a listed file
      face("/f/k.otc", {"Élan Mono"}),
      face("/f/l.TTC", {"élan mono"}),
      face("/f.ttf/m", {"No Extension"}),
  });
  // Lower-cased forms compare byte for byte, so "é" sorts after "z".
  const std::vector<std::string> expected = {"Alpha Mono", "alpha mono", "Padded Mono",
                                             "Zed Mono",   "Élan Mono",  "élan mono"};
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(monospace_family_names({}).empty());
}

// Rewrites the family of a TrueType file by replacing its name table.
void set_family_name(const fs::path& file, const std::string& family) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  // Numbers in a TrueType file are big-endian, so they are read and written byte by byte, whatever
  // the order of the host. Both helpers index into data on each call and stay valid after it
  // grows.
  auto u16 = [&](std::size_t at) { return static_cast<unsigned>(data[at] << 8 | data[at + 1]); };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) data[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };

  std::vector<std::uint8_t> table;
  auto push16 = [&](unsigned v) {
    table.push_back(static_cast<std::uint8_t>(v >> 8));
    table.push_back(static_cast<std::uint8_t>(v));
  };
  const std::vector<std::pair<unsigned, std::string>> names = {
      {1, family}, {2, "Regular"}, {4, family + " Regular"}, {6, "Patched-Regular"}};
  std::vector<std::uint8_t> strings;
  push16(0);
  push16(static_cast<unsigned>(names.size()));
  // Start of the string storage within the table: a 6-byte header plus four 12-byte records gives
  // 54.
  push16(static_cast<unsigned>(6 + 12 * names.size()));
  for (const auto& [id, text] : names) {
    // Six 16-bit fields make up each 12-byte record: platform, encoding, language, name id, byte
    // length and string offset.
    push16(3);
    push16(1);
    push16(0x409);
    push16(id);
    push16(static_cast<unsigned>(text.size() * 2));
    // The offset counts from the start of the string storage, so it has to be taken before this
    // name's own bytes are appended.
    push16(static_cast<unsigned>(strings.size()));
    for (char c : text) {  // ASCII test names as UTF-16BE
      strings.push_back(0);
      strings.push_back(static_cast<std::uint8_t>(c));
    }
  }
  table.insert(table.end(), strings.begin(), strings.end());

  while (data.size() % 4 != 0) data.push_back(0);
  // The new table goes at the end, on a four-byte boundary, so no other table moves and only the
  // directory entry for "name" needs new values.
  const auto offset = data.size();
  data.insert(data.end(), table.begin(), table.end());
  const unsigned count = u16(4);
  bool found = false;
  for (unsigned i = 0; i < count; ++i) {
    // Directory entries of 16 bytes follow a 12-byte header. Each begins with its tag and holds
    // the table's offset at byte 8 and its length at byte 12.
    const std::size_t rec = 12 + 16 * i;
    if (std::equal(data.begin() + static_cast<long>(rec), data.begin() + static_cast<long>(rec) + 4, "name")) {
      put32(rec + 8, static_cast<std::uint32_t>(offset));
      put32(rec + 12, static_cast<std::uint32_t>(table.size()));
      found = true;
    }
  }
  // Checked before the file is opened for writing, so a font without a name table stays as it was.
  ASSERT_TRUE(found) << file;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Returns what the command printed, or an empty string if the pipe cannot be opened.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  ::pclose(pipe);
  return out;
}

// What `fc-list :spacing=mono family` says, reduced by the list rules (ASCII
// case folding is enough for the fixture names). Fontconfig names a font with
// a blank family after its file; the fixture's one such file is known here.
std::vector<std::string> fc_list_reference() {
  // The doubled backslashes reach fc-list as \t and \n, which its own format syntax turns into a
  // tab and a line end. family[0] takes the first family only, as the list rules do.
  std::istringstream lines(run("fc-list -f '%{file}\\t%{family[0]}\\n' :spacing=mono"));
  // Several files may carry one family, such as the regular and bold DejaVu Sans Mono; the set
  // keeps one of each spelling.
  std::set<std::string> unique;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string file, family;
    std::getline(fields, file, '\t');
    std::getline(fields, family, '\t');
    if (!is_listed_font_file(file) || file.ends_with("/blank-name.ttf")) continue;
    const auto first = family.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    family = family.substr(first, family.find_last_not_of(" \t") - first + 1);
    unique.insert(family);
  }
  std::vector<std::string> out(unique.begin(), unique.end());
  auto lower = [](std::string s) {
    // std::tolower is undefined for negative values, which a plain char may hold for non-ASCII
    // bytes, hence the cast.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // Equal lower-cased names fall back to byte order: "DejaVu Sans Mono" comes before "dejavu sans
  // mono".
  std::sort(out.begin(), out.end(), [&](const std::string& a, const std::string& b) {
    const auto la = lower(a), lb = lower(b);
    return la != lb ? la < lb : a < b;
  });
  return out;
}

class FontFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& dir : {system_a(), system_b()}) fs::create_directories(dir);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so the earlier value is put back, or the
    // variable removed if none was saved, before another test runs.
    if (saved_) {
      ::setenv("FONTCONFIG_FILE", saved_->c_str(), 1);
    } else {
      ::unsetenv("FONTCONFIG_FILE");
    }
  }

  fs::path system_a() const { return temp_.path() / "fonts-a"; }
  fs::path system_b() const { return temp_.path() / "fonts-b"; }

  static fs::path debian_font(const std::string& relative) { return fs::path("/usr/share/fonts/truetype") / relative; }

  void copy(const std::string& relative, const fs::path& to) {
    const auto from = debian_font(relative);
    ASSERT_TRUE(fs::exists(from)) << from << " (scripts/install-deps installs it)";
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  }

  // Writes a configuration naming just the two fixture folders and a private cache, so fonts
  // installed on the machine cannot change the result. Call it once per test: a second call would
  // save the fixture's own path as the value to restore.
  void use_only_fixture_folders() {
    const auto conf = temp_.path() / "fonts.conf";
    std::ofstream out(conf);
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
        << "  <dir>" << system_a().string() << "</dir>\n  <dir>" << system_b().string() << "</dir>\n"
        << "  <cachedir>" << (temp_.path() / "cache").string() << "</cachedir>\n</fontconfig>\n";
    // Flushes the file to disk before Fontconfig is pointed at it.
    out.close();
    // Copied into a string now, because setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("FONTCONFIG_FILE")) saved_ = old;
    ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);
  }

  velmora::testing::TempDir temp_;
  std::optional<std::string> saved_;
};

TEST_F(FontFolders, AgreesWithFcListOnFixtureFolders) {
  copy("dejavu/DejaVuSansMono.ttf", system_a() / "DejaVuSansMono.ttf");
  copy("dejavu/DejaVuSansMono-Bold.ttf", system_a() / "DejaVuSansMono-Bold.ttf");
  copy("dejavu/DejaVuSans.ttf", system_a() / "DejaVuSans.ttf");  // proportional
  copy("jetbrains-mono/JetBrainsMono-Regular.ttf", system_a() / "JetBrainsMono-Regular.ttf");
  copy("jetbrains-mono/JetBrainsMono-Regular.ttf", system_b() / "JetBrainsMono-Regular.ttf");  // same family twice
  // The upper-case extension is deliberate: the family must still be listed.
  copy("firacode/FiraCode-Regular.ttf", system_b() / "FiraCode-Regular.TTF");
  copy("noto/NotoSansMono-Regular.ttf", system_b() / "NotoSansMono-Regular.ttf");  // dual width: not mono
  // Noto Mono is expected in the result, so folders have to be searched recursively.
  fs::create_directories(system_b() / "nested");
  copy("noto/NotoMono-Regular.ttf", system_b() / "nested" / "NotoMono-Regular.ttf");
  copy("dejavu/DejaVuSansMono-Oblique.ttf", system_a() / "blank-name.ttf");
  set_family_name(system_a() / "blank-name.ttf", "   ");
  // Differs from DejaVu Sans Mono in letter case alone, and both spellings are expected.
  copy("dejavu/DejaVuSansMono-BoldOblique.ttf", system_b() / "lower-case.ttf");
  set_family_name(system_b() / "lower-case.ttf", "dejavu sans mono");
  // An unreadable font must be passed over without losing the others. The temporary stream closes
  // at the end of the statement, so the text is on disk before the scan.
  std::ofstream(system_a() / "broken.ttf") << "not a font";
  use_only_fixture_folders();

  const auto ours = list_system_monospace_families();
  const std::vector<std::string> expected = {"DejaVu Sans Mono", "dejavu sans mono", "Fira Code", "JetBrains Mono",
                                             "Noto Mono"};
  EXPECT_EQ(ours, expected);
  EXPECT_EQ(ours, fc_list_reference());
}

// A folder holding only a proportional font gives an empty list, and fc-list has to agree.
TEST_F(FontFolders, NoMonospacedFontGivesAnEmptyList) {
  copy("dejavu/DejaVuSans.ttf", system_a() / "DejaVuSans.ttf");
  use_only_fixture_folders();
  EXPECT_TRUE(list_system_monospace_families().empty());
  EXPECT_TRUE(fc_list_reference().empty());
}

}  // namespace
}  // namespace velmora::shell
