#include "velmora/bridge/page_calls.hpp"

#include "velmora/bridge/command_table.hpp"

namespace velmora::bridge {

PermitFn framework_grant(const shell::FrameworkAcl& acl) {
  return [&acl](std::string_view permission) -> Result<void> {
    // Only the application's own page reaches the dispatcher (the transports
    // check the origin), and it is the page of the window "main".
    const auto decision = acl.check(permission, "main", true);
    if (decision.verdict != shell::FrameworkAcl::Verdict::allowed) return fail(decision.error);
    return {};
  };
}

void PageCallRouter::call(std::string name, nlohmann::json args, shell::PageReplyFn reply) {
  call_from(nullptr, std::move(name), std::move(args), std::move(reply));
}

void PageCallRouter::call_from(const shell::PageToken& page, std::string name, nlohmann::json args,
                               shell::PageReplyFn reply) {
  if (name.starts_with("plugin:") && find_command(name) == nullptr) {
    if (auto allowed = dispatcher_.permit(name); !allowed) {
      reply(json::Reply::rejection(allowed.error().message));
      return;
    }
  }
  dispatcher_.dispatch(Call{std::move(name), Payload(std::move(args)), std::move(reply), page});
}

}  // namespace velmora::bridge
