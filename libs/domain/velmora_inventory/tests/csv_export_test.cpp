/*
 * Checks the CSV text made from an inventory's devices: the fixed header, the values a row takes
 * from its auth profile, quoting, the apostrophe put before formula-like cells, and handling of
 * bytes that are not UTF-8. Expected files are spelled out byte for byte. The quoting test also
 * writes the export to disk and has Python's csv module read it, so the quoting is judged by a
 * second reader as well. Devices come from make_device, whose defaults appear in the expected
 * rows.
 */
#include "velmora/inventory/csv_export.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "inventory_test_support.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::inventory {
namespace {

using testing::make_device;

// The column order is fixed here, and its 46 bytes count in the error offset checked by the last
// test.
constexpr std::string_view k_header = "name,host,port,username,vendor,group,key_path\n";

// A failed export is recorded as a test failure and gives an empty string, so the caller goes on
// to its own comparison. The error is formatted only in that case, because gtest evaluates the
// streamed message on failure alone.
std::string exported(const InventoryFile& file) {
  auto csv = export_devices_csv(file);
  EXPECT_TRUE(csv) << format_csv_export_error(csv.error());
  return csv ? *csv : std::string();
}

// What Python's csv module reads from the file.
std::vector<std::vector<std::string>> python_rows(const std::filesystem::path& file) {
  // The path is passed as an argument and arrives as sys.argv[1], so it needs no quoting in the
  // script. Opening with newline='' keeps line breaks inside cells; without it Python would turn
  // the lone carriage return in one case into a line feed.
  const auto r = velmora::testing::run_program({"python3", "-c",
                                                "import csv, json, sys\n"
                                                "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                                "    print(json.dumps(list(csv.reader(f))))\n",
                                                file.string()});
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
  // Leaves before the output of a failed run is parsed as JSON; the caller's row count check then
  // stops the test.
  if (!r.exited || r.exit_code != 0) return {};
  return nlohmann::json::parse(r.out).get<std::vector<std::vector<std::string>>>();
}

TEST(DeviceCsvExport, NoDevicesGivesTheHeaderAlone) { EXPECT_EQ(exported(InventoryFile{}), k_header); }

// r1 keeps the default profile lab and gets its user and key path. r2's secret is not a key file,
// so its last cell is empty. r3 names a profile that does not exist, which leaves user and key
// empty but is no error.
TEST(DeviceCsvExport, RowsTakeUserAndKeyFromTheProfile) {
  InventoryFile file;
  // The tilde is written out as it stands, not expanded to a home directory.
  file.auth["lab"] = AuthProfile{"admin", SecretRef{secret_ref::SshKey{"~/.ssh/id_ed25519", nullptr}}};
  file.auth["vault"] = AuthProfile{"ops", SecretRef{secret_ref::Op{"op://x/y"}}};
  file.device = {
      make_device("r1",
                  [](Device& d) {
                    d.port = 2222;
                    d.vendor = parse_device_vendor("cisco_ios_xe");
                  }),
      make_device("r2",
                  [](Device& d) {
                    d.auth = "vault";
                    d.group = "lab/core";
                    // Written as nxos, since the export uses the vendor's own text and not the
                    // spelling it was parsed from.
                    d.vendor = parse_device_vendor("cisco_nxos");
                  }),
      make_device("r3",
                  [](Device& d) {
                    d.auth = "missing";
                    d.vendor = parse_device_vendor("My Vendor");
                  }),
  };
  EXPECT_EQ(exported(file), std::string(k_header) +
                                "r1,192.0.2.1,2222,admin,cisco_ios_xe,,~/.ssh/id_ed25519\n"
                                "r2,192.0.2.1,22,ops,nxos,lab/core,\n"
                                "r3,192.0.2.1,22,,My Vendor,,\n");

  // Every backend but a key file leaves key_path empty.
  const std::vector<SecretRef> others = {
      SecretRef{secret_ref::Keyring{"k"}}, SecretRef{secret_ref::SshAgent{}},          SecretRef{secret_ref::Op{"r"}},
      SecretRef{secret_ref::Env{"V"}},     SecretRef{secret_ref::EncryptedFile{"/f"}}, SecretRef{secret_ref::Prompt{}},
  };
  for (const SecretRef& secret : others) {
    SCOPED_TRACE(secret.backend());
    InventoryFile one;
    one.auth["lab"] = AuthProfile{"u", secret};
    one.device = {make_device("r1")};
    EXPECT_EQ(exported(one), std::string(k_header) + "r1,192.0.2.1,22,u,arista_eos,,\n");
  }
}

// A comma, a double quote, a line feed or a carriage return puts the cell in quotes, with inner
// quotes doubled; a tab does not. A cell starting with =, +, -, @, tab or carriage return gets an
// apostrophe, which is part of the data and comes back on reading.
TEST(DeviceCsvExport, QuotingAndFormulaGuard) {
  struct Case {
    std::string value;
    std::string cell;  // as written in the file
    std::string read;  // as a CSV reader gives it back
  };
  // When both rules apply, the apostrophe goes inside the quotes: =1,2 becomes '=1,2 and is then
  // quoted for its comma. A = further in, as in a=b, is left alone.
  const std::vector<Case> cases = {
      {"plain words", "plain words", "plain words"},
      {"a,b", "\"a,b\"", "a,b"},
      {"say \"hi\"", "\"say \"\"hi\"\"\"", "say \"hi\""},
      {"two\nlines", "\"two\nlines\"", "two\nlines"},
      {"cr\rhere", "\"cr\rhere\"", "cr\rhere"},
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\"", "'=HYPERLINK(\"x\")"},
      {"+1", "'+1", "'+1"},
      {"-2+3", "'-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)", "'@SUM(A1)"},
      {"=1,2", "\"'=1,2\"", "'=1,2"},
      {"a=b", "a=b", "a=b"},
      {"\t=x", "'\t=x", "'\t=x"},
      {"\r=x", "\"'\r=x\"", "'\r=x"},
      {"x\t=y", "x\t=y", "x\t=y"},
  };
  InventoryFile file;
  // A prompt secret has no key path, so the cell under test is followed by one empty last cell.
  file.auth["lab"] = AuthProfile{"u", SecretRef{secret_ref::Prompt{}}};
  std::string expected(k_header);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string id = "d" + std::to_string(i);
    file.device.push_back(make_device(id, [&](Device& d) { d.group = cases[i].value; }));
    expected += id + ",192.0.2.1,22,u,arista_eos," + cases[i].cell + ",\n";
  }
  EXPECT_EQ(exported(file), expected);

  // The same text through Python's csv module, from a real file.
  velmora::testing::TempDir dir;
  velmora::testing::write_file(dir / "devices.csv", exported(file));
  const auto rows = python_rows(dir / "devices.csv");
  // The 14 cases and the header must give 15 rows; a line break inside a cell that was not quoted
  // would add another.
  ASSERT_EQ(rows.size(), cases.size() + 1);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"name", "host", "port", "username", "vendor", "group", "key_path"}));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].value);
    EXPECT_EQ(rows[i + 1], (std::vector<std::string>{"d" + std::to_string(i), "192.0.2.1", "22", "u", "arista_eos",
                                                     cases[i].read, ""}));
  }
}

// Name, host, username, vendor and key path each start with a guarded character here; the group
// column is covered by the test above.
TEST(DeviceCsvExport, GuardAppliesToEveryColumn) {
  InventoryFile file;
  // The profile is found by its raw name -p, so the guard changes the written cells and not the
  // lookup.
  file.auth["-p"] = AuthProfile{"@ops", SecretRef{secret_ref::SshKey{"-key", nullptr}}};
  file.device = {make_device("=id", [](Device& d) {
    d.host = "+h";
    d.auth = "-p";
    d.vendor = parse_device_vendor("@v");
  })};
  EXPECT_EQ(exported(file), std::string(k_header) + "'=id,'+h,22,'@ops,'@v,,'-key\n");
}

TEST(DeviceCsvExport, Utf8FaultsAndTexts) {
  // A key path that is not UTF-8 is shown with replacement characters.
  InventoryFile file;
  file.auth["lab"] = AuthProfile{"u", SecretRef{secret_ref::SshKey{"/k\xff", nullptr}}};
  file.device = {make_device("r1")};
  // The byte FF becomes the replacement character U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(exported(file), std::string(k_header) + "r1,192.0.2.1,22,u,arista_eos,,/k\xEF\xBF\xBD\n");

  // Any other field that is not UTF-8 fails the export without a partial text.
  file.device[0].host = "h\xc3";
  auto csv = export_devices_csv(file);
  ASSERT_FALSE(csv);
  // The offset counts from the start of the output: 46 bytes of header, 3 for the name and its
  // comma, then h at 49 and the bad byte at 50.
  EXPECT_EQ(format_csv_export_error(csv.error()), "CSV output was not valid UTF-8: invalid byte sequence at offset 50");
  EXPECT_EQ(format_csv_export_error({CsvExportError::Kind::serialization, "writer closed"}),
            "CSV serialization error: writer closed");
}

}  // namespace
}  // namespace velmora::inventory
