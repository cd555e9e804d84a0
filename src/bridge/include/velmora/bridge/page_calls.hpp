#pragma once

// The page's calls as the transports hand them over, routed to the
// dispatcher. A "plugin:" name without a row of its own is answered by the
// framework grant ("not allowed by ACL") or as not found.

#include <string>

#include <nlohmann/json.hpp>

#include "velmora/bridge/dispatcher.hpp"
#include "velmora/shell/page_bridge.hpp"
#include "velmora/shell/permissions.hpp"

namespace velmora::bridge {

// The grant of the application's own page, the page of the window "main".
PermitFn framework_grant(const shell::FrameworkAcl& acl);

class PageCallRouter final : public shell::PageCalls {
 public:
  explicit PageCallRouter(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

  void call(std::string name, nlohmann::json args, shell::PageReplyFn reply) override;
  void call_from(const shell::PageToken& page, std::string name, nlohmann::json args, shell::PageReplyFn reply) override;

 private:
  Dispatcher& dispatcher_;
};

}  // namespace velmora::bridge
