// Feeds arbitrary bytes to the mobaxterm importer, as they stand and decoded
// the way an import decodes a file.

#include <cstddef>
#include <cstdint>

#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmora::importers::fuzz::run(data, size, [](std::string_view text) {
    return velmora::importers::parse_mobaxterm_bookmarks(text);
  });
  return 0;
}
