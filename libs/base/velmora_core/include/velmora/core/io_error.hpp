#pragma once

#include <filesystem>
#include <string>

#include "velmora/core/error.hpp"

namespace velmora::core {

// A failed file-system step: the path that the step worked on and the
// system's cause. Callers with error kinds wrap it as their I/O kind.
struct IoError {
  std::filesystem::path path;
  std::string cause;

  // "io error reading <path>: <cause>", for writes as for reads.
  std::string message() const;
  Error to_error() const { return Error{message()}; }

  friend bool operator==(const IoError&, const IoError&) = default;
};

// An IoError whose cause is the system's text for `errnum`.
IoError io_error(std::filesystem::path path, int errnum);

}  // namespace velmora::core
