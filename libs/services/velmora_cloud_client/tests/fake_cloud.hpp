#pragma once

// The cloud service as the client meets it, over HTTPS on loopback with a
// test CA: the account endpoints ("/me", "/account/accept-terms",
// "/auth/signout"), the token refresh ("/auth/refresh") and the model proxy
// streams ("/v1/messages", "/v1/responses"). One valid token pair at a time;
// a refresh with the valid refresh token rotates both.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmora/http/testing/fake_server.hpp"
#include "velmora/http/testing/test_ca.hpp"

namespace velmora::cloud_client::testing {

struct Scripted {
  int status = 200;
  std::string body;
};

class FakeCloud {
 public:
  FakeCloud();
  ~FakeCloud();

  std::string url() const { return server_->url(); }
  const http::testing::TestCa& ca() const { return ca_; }
  std::vector<http::testing::RecordedRequest> requests() const { return server_->requests(); }
  std::vector<http::testing::RecordedRequest> requests_to(std::string_view target) const;

  void set_tokens(std::string access, std::string refresh);
  std::string access_token() const;

  // What the endpoints answer; none: the normal answer.
  void set_me(std::string body);
  void script(std::string target, Scripted reply);
  // "/auth/refresh" answers only once `count` requests have been refused
  // with 401 (bounded wait), so that the refusals overlap.
  void hold_refresh_until_refusals(int count);
  // The refresh answers only after release_refresh() (bounded wait).
  void hold_refresh();
  void release_refresh();
  bool wait_refresh_arrived(std::chrono::milliseconds limit);
  // The proxy streams send their head and first event, then stay silent.
  void stall_streams() { stall_ = true; }

  int refresh_calls() const { return refresh_calls_.load(); }
  // Sign-out replies the client has read and let go of (it closed their
  // connection, as the reply asks).
  int signouts_read() const { return signouts_read_.load(); }
  std::string last_terms_version() const;

  // A proxy stream body in the real wire format (Messages or Responses).
  static std::string messages_stream();
  static std::string responses_stream();

 private:
  void handle(http::testing::Exchange& exchange);
  void refresh(http::testing::Exchange& exchange);

  http::testing::TestCa ca_{"Velmora Test Cloud CA"};
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::string access_;
  std::string refresh_;
  int rotation_ = 0;
  std::string me_;
  std::vector<std::pair<std::string, Scripted>> scripted_;
  int refusals_ = 0;
  int refusals_needed_ = 0;
  bool hold_ = false;
  bool refresh_arrived_ = false;
  std::string terms_version_;
  std::atomic<bool> stall_{false};
  std::atomic<int> refresh_calls_{0};
  std::atomic<int> signouts_read_{0};
  std::unique_ptr<http::testing::FakeHttpServer> server_;
};

}  // namespace velmora::cloud_client::testing
