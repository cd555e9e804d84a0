/*
 * Turns raw terminal bytes into a redacted export file, sealed with an age passphrase if asked. An
 * unusable passphrase is refused first, before a folder or file is touched; then the text is
 * decoded, redacted, perhaps encrypted, and handed to one atomic write. Encryption takes the
 * redacted text, so opening a sealed export gives the same text as a plain one. The awaitable form
 * runs these same steps on a blocking pool.
 */
#include "velmora/records/session_export.hpp"

#include "velmora/core/atomic_file.hpp"
#include "velmora/core/os_error.hpp"
#include "velmora/core/private_folder.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/core/white_space.hpp"
#include "velmora/redaction/redactor.hpp"
#include "velmora/runtime/blocking_pool.hpp"

namespace velmora::records {
namespace {

namespace fs = std::filesystem;


}  // namespace

Result<void> write_file_atomically(const fs::path& destination, std::string_view bytes) {
  const fs::path folder = destination.parent_path();
  // Refuses "dir/" (no file name) and "/" (the root). A bare relative name such as "export.txt"
  // has an empty parent too, but it is allowed and lands in the current directory, with no folder
  // to make.
  if (!destination.has_filename() || destination == destination.root_path() ||
      (folder.empty() && destination.is_absolute())) {
    return fail("destination has no parent directory");
  }
  if (!folder.empty()) {
    if (auto made = core::make_private_folder(folder); !made) return made;
  }
  if (auto written = core::persist_via_temp_file(destination, bytes); !written) {
    return fail(written.error().path.string() + ": " + written.error().cause);
  }
  return {};
}

namespace {

// Whether every character is white space or a control character; bytes that
// are not UTF-8 count as characters.
bool only_blanks(std::string_view passphrase) {
  for (std::size_t i = 0; i < passphrase.size();) {
    const auto lead = static_cast<unsigned char>(passphrase[i]);
    // The high bits of the first byte give the length: 0xC2 >> 5 is 0x6, so two bytes. A stray
    // continuation byte such as 0x80 matches no row and gets 0.
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xe  ? 3
                               : (lead >> 3) == 0x1e ? 4
                                                     : 0;
    if (length == 0 || i + length > passphrase.size()) return false;
    // Keeps only the payload bits of the lead: the mask is 0x1f for two bytes, 0x0f for three. C2
    // A0 gives (0x02 << 6) | 0x20 = 0xA0, the no-break space.
    char32_t c = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(passphrase[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      c = (c << 6) | (next & 0x3f);
    }
    const bool control = c < 0x20 || (c >= 0x7f && c <= 0x9f);
    if (!control && !core::is_white_space(c)) return false;
    i += length;
  }
  // Also reached for an empty string, so the caller tests for that first to give it its own
  // message.
  return true;
}

}  // namespace

Result<SessionExportResult> export_scrollback(std::string_view scrollback, const std::string& destination,
                                              const ExportEncryption& encryption, int work_factor) {
  // age writes such a file, but no age tool opens one.
  if (encryption.kind == ExportEncryption::Kind::age_passphrase && encryption.passphrase.expose().empty()) {
    return fail("an encrypted export needs a passphrase: a file sealed with an empty one cannot be opened");
  }
  if (encryption.kind == ExportEncryption::Kind::age_passphrase && only_blanks(encryption.passphrase.expose())) {
    return fail(
        "an encrypted export needs a passphrase: one made only of white space or control characters does not protect "
        "the file");
  }
  const std::string redacted = redaction::redact_text(redaction::Redactor(), core::decode_utf8_lossy(scrollback));
  std::string encrypted;
  // A view of whichever string is to be written. Both strings are declared outside the branch
  // below so that they outlive it.
  std::string_view output = redacted;
  if (encryption.kind == ExportEncryption::Kind::age_passphrase) {
    auto sealed = encrypt_age_passphrase(redacted, encryption.passphrase.expose(), work_factor);
    if (!sealed) return fail("age encryption failed: " + sealed.error().message);
    encrypted = std::move(*sealed);
    output = encrypted;
  }
  if (auto written = write_file_atomically(destination, output); !written) {
    return fail("write failed: " + written.error().message);
  }
  // The size is that of the bytes on disk: the sealed size for an encrypted export, not the length
  // of the text.
  return SessionExportResult{output.size(), destination};
}

boost::asio::awaitable<Result<SessionExportResult>> export_scrollback_on(runtime::BlockingPool& pool,
                                                                         std::string scrollback, std::string destination,
                                                                         ExportEncryption encryption, int work_factor) {
  // Not a coroutine itself: the arguments move straight into the job.
  return pool.spawn_blocking([scrollback = std::move(scrollback), destination = std::move(destination),
                              encryption = std::move(encryption), work_factor] {
    return export_scrollback(scrollback, destination, encryption, work_factor);
  });
}

}  // namespace velmora::records
