#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "velmora/core/error.hpp"
#include "velmora/json/fields.hpp"

namespace velmora::shell {

// What a second launch hands to the running instance.
struct Launch {
  std::vector<std::string> argv;  // program path first
  std::string cwd;

  static constexpr json::RecordInfo record{.name = "Launch"};
  static constexpr auto fields() {
    return std::tuple{json::required("argv", &Launch::argv), json::defaulted("cwd", &Launch::cwd)};
  }
};

// The running instance's end: a user-only Unix socket that accepts launches
// from processes of the same user. Destroying it stops listening.
class SingleInstance {
 public:
  // Called on the listener's own thread, once per accepted launch.
  using Handler = std::function<void(Launch)>;

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  const std::filesystem::path& socket_path() const;

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  friend struct SingleInstanceAccess;
  std::unique_ptr<Impl> impl_;
};

// Another instance runs and has received this launch.
struct Forwarded {};

using Claim = std::variant<std::unique_ptr<SingleInstance>, Forwarded>;

// $XDG_RUNTIME_DIR/velmora (else /tmp/velmora-<uid>), created with mode 0700;
// an existing folder must be a real folder of this user that no one else can
// enter.
Result<std::filesystem::path> instance_folder();
// The path of that folder, without looking at it.
std::filesystem::path instance_folder_path();

// Checks (or creates) `folder` as above.
Result<void> ensure_private_folder(const std::filesystem::path& folder);

// Becomes the running instance in `folder`, or hands `self` to the one that
// already runs there.
Result<Claim> claim_single_instance(const std::filesystem::path& folder, const Launch& self,
                                    SingleInstance::Handler on_second_launch);

}  // namespace velmora::shell
