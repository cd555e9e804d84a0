/*
 * Pairs a path with the text of an errno, resolved at creation, and joins both into one message.
 */
#include "velmora/core/io_error.hpp"

#include <utility>

#include "velmora/core/os_error.hpp"

namespace velmora::core {

std::string IoError::message() const { return "io error reading " + path.string() + ": " + cause; }

IoError io_error(std::filesystem::path path, int errnum) { return IoError{std::move(path), os_error_text(errnum)}; }

}  // namespace velmora::core
