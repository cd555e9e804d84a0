#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>

#include "velmora/core/error.hpp"
#include "velmora/core/secret_string.hpp"
#include "velmora/json/fields.hpp"
#include "velmora/records/age.hpp"

namespace velmora::runtime {
class BlockingPool;
}

namespace velmora::records {

struct ExportEncryption {
  enum class Kind { none, age_passphrase };
  Kind kind = Kind::none;
  core::SecretString passphrase;
};

struct SessionExportResult {
  std::uint64_t bytes_written = 0;
  std::string path;  // the destination as given

  static constexpr json::RecordInfo record{.name = "SessionExportResult"};
  static constexpr auto fields() {
    return std::tuple{json::required("bytes_written", &SessionExportResult::bytes_written),
                      json::required("path", &SessionExportResult::path)};
  }
};

// Replaces `destination` whole, so a reader never sees part of the new bytes:
// a 0600 temporary file in the destination's folder (missing folders are
// created 0700) moved over it. Fails with "destination has no parent
// directory" for a root or an empty path; no temporary file is left behind.
Result<void> write_file_atomically(const std::filesystem::path& destination, std::string_view bytes);

// Decodes a scrollback copy as UTF-8, redacts it as one text, encrypts it
// when asked and writes it to `destination`. Failures: "age encryption
// failed: <cause>", "write failed: <cause>"; nothing is written then.
Result<SessionExportResult> export_scrollback(std::string_view scrollback, const std::string& destination,
                                              const ExportEncryption& encryption,
                                              int work_factor = k_default_age_work_factor);

// The same on the blocking pool: the key derivation takes about a second.
boost::asio::awaitable<Result<SessionExportResult>> export_scrollback_on(
    runtime::BlockingPool& pool, std::string scrollback, std::string destination, ExportEncryption encryption,
    int work_factor = k_default_age_work_factor);

}  // namespace velmora::records
