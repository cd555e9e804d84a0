#pragma once

// The one controller API client with its certificate pins (the API
// sessions' and NetBox's requests), and the certificates the user confirmed,
// which let a stored pin count again after a restart.

#include <memory>
#include <string_view>

#include "velmora/api/client.hpp"
#include "velmora/commands/kernel/cert_pins.hpp"

namespace velmora::commands {

struct ApiTrustState {
  static constexpr std::string_view state_name = "ApiTrustState";

  std::shared_ptr<api::ApiClient> api_client = api::build_api_client();
  std::shared_ptr<ConfirmedCerts> confirmed_certs = std::make_shared<ConfirmedCerts>(ConfirmedCerts::default_path());
};

}  // namespace velmora::commands
