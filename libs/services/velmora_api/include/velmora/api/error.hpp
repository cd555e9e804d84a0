#pragma once

// The error of the controller API client, with its texts.

#include <string>

namespace velmora::api {

struct ApiError {
  enum class Kind : unsigned char {
    invalid_endpoint,   // detail
    invalid_path,       // path, parse error
    escapes_host,       // endpoint origin, resolved origin
    escapes_base,       // base path
    invalid_method,     // method
    invalid_header,     // header name
    invalid_key_value,  //
    timed_out,          //
    nothing_listening,  // host
    no_response,        // host
    transport,          // the HTTP client's description
    cleartext_credentials,  // origin
  };
  Kind kind = Kind::transport;
  std::string first;
  std::string second;

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

std::string format_api_error(const ApiError& error);

}  // namespace velmora::api
