/*
 * Checks exports by what they leave on disk: the bytes, the modes and, after a refusal, the
 * absence of new files. Plain exports are compared with a fixed redacted text, and encrypted ones
 * are opened with the external age program and compared with that same text. The failure test adds
 * to one folder step by step and lists it at the end, so a step that leaves a file behind breaks
 * the last check.
 */
#include "velmora/records/session_export.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "velmora/runtime/runtime.hpp"
#include "velmora/testing/testing.hpp"

namespace velmora::records {
namespace {

using testing::TempDir;

unsigned export_mode_of(const std::filesystem::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Holds a secret, CRLF line ends and a byte that is not UTF-8. That one byte becomes the three
// bytes of U+FFFD in k_redacted, so the lengths differ for this reason too.
const std::string k_scrollback = "Router#show run | i snmp\r\nsnmp-server community S3cret RO\r\n\xFFRouter#";
const std::string k_redacted =
    "Router#show run | i snmp\r\nsnmp-server community [REDACTED:snmp-community] RO\r\n\xEF\xBF\xBDRouter#";

TEST(SessionExport, PlainExportIsRedactedAndPrivate) {
  const TempDir dir;
  // Neither folder exists yet; the export must make both, and both must be private.
  const std::string destination = (dir / "new" / "deeper" / "export.txt").string();
  const auto result = export_scrollback(k_scrollback, destination, {});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->path, destination);
  EXPECT_EQ(result->bytes_written, k_redacted.size());
  EXPECT_EQ(testing::read_file(destination), k_redacted);
  EXPECT_EQ(export_mode_of(destination), 0600u);
  EXPECT_EQ(export_mode_of(dir / "new"), 0700u);
  EXPECT_EQ(export_mode_of(dir / "new" / "deeper"), 0700u);

  // An existing file is replaced whole; an empty scrollback gives an empty file.
  const auto empty = export_scrollback("", destination, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->bytes_written, 0u);
  EXPECT_EQ(testing::read_file(destination), "");
}

TEST(SessionExport, EncryptedExportOpensInTheAgeTool) {
  const TempDir dir;
  runtime::Runtime rt(2);
  // The empty text matters here because its sealed file is not empty, yet must open to nothing.
  for (const std::string& scrollback : {k_scrollback, std::string()}) {
    const std::string destination = (dir / "export.age").string();
    // Built anew in each pass, since the call below moves it away.
    ExportEncryption encryption{ExportEncryption::Kind::age_passphrase, core::SecretString("pass phrase")};
    const auto result = runtime::block_on(export_scrollback_on(rt.blocking_pool(), scrollback, destination,
                                                               std::move(encryption), 10));
    ASSERT_TRUE(result) << result.error().message;
    // Compares with the sealed file's size, not with that of the text inside.
    EXPECT_EQ(result->bytes_written, testing::read_file(destination).size());
    EXPECT_EQ(export_mode_of(destination), 0600u);
    const auto out = dir / "plain.txt";
    std::filesystem::remove(out);
    // age asks for a passphrase on a terminal, so script provides one and passes on the line from
    // printf; its -e option returns age's exit status. The outer shell fills in $0 and $1, the two
    // paths after the command, before script starts its own shell.
    const auto decrypted = testing::run_program(
        {"sh", "-c", "printf '%s\\n' 'pass phrase' | script -qec \"age -d -o '$0' '$1'\" /dev/null", out.string(),
         destination});
    ASSERT_TRUE(decrypted.exited);
    EXPECT_EQ(decrypted.exit_code, 0) << decrypted.out;
    EXPECT_EQ(testing::read_file(out), scrollback.empty() ? "" : k_redacted);
  }
}

TEST(SessionExport, FailedWritesLeaveNoFile) {
  const TempDir dir;
  // A folder already sits at the destination, so the write cannot replace it. The listings below
  // show that no temporary file stays beside it or inside it.
  std::filesystem::create_directories(dir / "taken");
  const auto over_folder = export_scrollback(k_scrollback, (dir / "taken").string(), {});
  ASSERT_FALSE(over_folder);
  EXPECT_TRUE(over_folder.error().message.starts_with("write failed: ")) << over_folder.error().message;
  EXPECT_EQ(testing::file_names(dir.path()), std::vector<std::string>{"taken"});
  EXPECT_TRUE(std::filesystem::is_empty(dir / "taken"));

  // The parent here is a regular file, so the failure comes from making the folder, before any
  // bytes are written.
  testing::write_file(dir / "file", "x");
  const auto under_file = export_scrollback(k_scrollback, (dir / "file" / "x.txt").string(), {});
  ASSERT_FALSE(under_file);
  EXPECT_TRUE(under_file.error().message.starts_with("write failed: "));

  EXPECT_EQ(export_scrollback(k_scrollback, "/", {}).error().message,
            "write failed: destination has no parent directory");

  testing::write_file(dir / "kept.age", "earlier export");
  // One name is free and the other taken: a refusal must neither create the first nor replace the
  // second.
  for (const auto* name : {"new.age", "kept.age"}) {
    SCOPED_TRACE(name);
    const ExportEncryption empty{ExportEncryption::Kind::age_passphrase, core::SecretString("")};
    const auto refused = export_scrollback(k_scrollback, (dir / name).string(), empty);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "an encrypted export needs a passphrase: a file sealed with an empty one cannot be opened");
  }
  // A passphrase of blanks and control characters alone is refused too;
  // one character of anything else is a passphrase.
  struct Blank {
    // C2 A0 and E3 80 80 are the spaces U+00A0 and U+3000, and C2 85 is the control U+0085. FF is
    // not UTF-8 and so counts as a character. E2 80 8B is U+200B, which Unicode does not class as
    // white space, so it is accepted.
    std::string passphrase;
    bool refused;
  } const blanks[] = {
      {" ", true},
      {std::string(1, '\0'), true},
      {"\t \r\n", true},
      {"\xc2\xa0\xe3\x80\x80", true},
      {"\x01\x7f\xc2\x85", true},
      {" x ", false},
      {"\xff", false},
      {"\xe2\x80\x8b", false},
  };
  for (std::size_t i = 0; i < std::size(blanks); ++i) {
    const auto& b = blanks[i];
    // The index names the case because the passphrases are mostly unprintable.
    SCOPED_TRACE(i);
    const ExportEncryption blank{ExportEncryption::Kind::age_passphrase, core::SecretString(b.passphrase)};
    const auto outcome = export_scrollback(k_scrollback, (dir / "blank.age").string(), blank, 10);
    if (b.refused) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message,
                "an encrypted export needs a passphrase: one made only of white space or control characters does not "
                "protect the file");
    } else {
      EXPECT_TRUE(outcome) << outcome.error().message;
      // Clears the accepted export so that the final listing shows only what the refused ones
      // left.
      std::filesystem::remove(dir / "blank.age");
    }
  }
  EXPECT_EQ(testing::file_names(dir.path()), (std::vector<std::string>{"file", "kept.age", "taken"}));
  EXPECT_EQ(testing::read_file(dir / "kept.age"), "earlier export");
}

}  // namespace
}  // namespace velmora::records
