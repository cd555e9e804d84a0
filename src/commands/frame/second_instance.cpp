/*
 * Sorts the program's deep links into those the page may see and sign-in callbacks, which it may
 * not. DeepLinkFacility keeps the link of a launch as the current one, on_second_instance passes
 * on the links of a later launch, and both ask is_signin_callback first. on_deep_link_urls is for
 * a receiver: it unpacks a JSON list of URLs and hands them to a handler.
 */
#include "velmora/commands/frame/second_instance.hpp"

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "velmora/commands/frame/events.hpp"
#include "velmora/core/log.hpp"
#include "velmora/shell/deep_link.hpp"

namespace velmora::commands {

bool is_signin_callback(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || parsed->scheme() != "velmora") return false;
  // Two forms count: a path that starts with /auth/callback, whatever the host, and the host auth,
  // whatever the path.
  return parsed->encoded_path().starts_with("/auth/callback") || (parsed->has_authority() && parsed->host() == "auth");
}

void DeepLinkFacility::offer(const std::vector<std::string>& argv) {
  // A sign-in callback carries the account's tokens: the page never gets it.
  if (auto link = shell::sole_deep_link(argv); link && !is_signin_callback(link->href)) {
    // The lock guards only the assignment, since current() may read at the same time. An argument
    // list without a suitable link leaves the earlier value in place.
    std::lock_guard lock(mutex_);
    current_ = std::move(link->href);
  }
}

std::optional<std::string> DeepLinkFacility::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void on_second_instance(bridge::AppHandle app, WindowPresenter* main_window, const std::vector<std::string>& argv,
                        std::string_view) {
  VLOG_INFO("velmora_app_lib", {{"argv_len", argv.size()}}, "single-instance: second-instance launch detected");
  // Presented even when the launch brings no link; a null window is skipped.
  if (main_window != nullptr) main_window->present();
  for (const auto& link : shell::deep_links_in(argv)) {
    VLOG_INFO("velmora_app_lib", {{"scheme", shell::deep_link_scheme}, {"path", link.path}},
              "single-instance: forwarding velmora:// URL");
    const std::vector<std::string> urls{link.href};
    // A sign-in callback carries the account's tokens: only the backend hears it.
    if (is_signin_callback(link.href)) {
      (void)app.events().notify_listeners(page_events::deep_link_new_url, urls);
    } else {
      (void)app.events().emit(page_events::deep_link_new_url, urls);
    }
  }
}

void on_deep_link_urls(std::string_view payload_json, const std::function<void(std::string url)>& handle) {
  // With exceptions turned off, malformed JSON gives a discarded value, which fails the array test
  // below.
  const auto payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (!payload.is_array()) return;
  std::vector<std::string> urls;
  for (const auto& item : payload) {
    // One bad item rejects the whole payload. Handling starts only after the loop, so a good URL
    // followed by a number calls nothing.
    if (!item.is_string() || !shell::is_absolute_url(item.get<std::string>())) return;
    urls.push_back(item.get<std::string>());
  }
  if (!handle) return;
  for (auto& url : urls) handle(std::move(url));
}

}  // namespace velmora::commands
