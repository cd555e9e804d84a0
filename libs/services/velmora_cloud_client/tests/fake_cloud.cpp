/*
 * Answers the client's HTTPS requests from server threads while a test steers and inspects the
 * same object. A request goes through handle(), which sends a refresh or a sign-out on its way
 * before the bearer check and tries scripted replies before the normal ones. The state that both
 * sides touch is guarded by mu_ or atomic, and one condition variable, changed_, carries the
 * signals between a held refresh, the refusals it waits for and the test. Handlers copy what they
 * need and unlock before replying, so a slow client does not hold up other requests.
 */
#include "fake_cloud.hpp"

#include <nlohmann/json.hpp>

namespace velmora::cloud_client::testing {
namespace {

using namespace std::chrono_literals;
using http::testing::Exchange;
using http::testing::sse_event;

// Bounds the waits inside the handlers, so a client that never does its part delays a test but
// cannot hang it.
constexpr auto k_wait = 10s;

// Without a '?' find() gives npos and substr() keeps the whole target; "/me?x=1" becomes "/me".
std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

}  // namespace

// The body for "/me" is set before the server exists, because handle() may read it from then on.
FakeCloud::FakeCloud() {
  me_ = R"({"user_id":"u-1","org_id":"o-1","usage":{"period_start":1700000000,"total_input_tokens":10,)"
        R"("total_output_tokens":20},"requires_terms_acceptance":true,"terms_version":"2026-01",)"
        R"("terms_url":"https://velmora.app/terms","privacy_url":"https://velmora.app/privacy"})";
  server_ = std::make_unique<http::testing::FakeHttpServer>([this](Exchange& e) { handle(e); },
                                                            ca_.issue({"127.0.0.1"}, {"localhost"}));
}

// Releasing first lets a held refresh finish at once instead of waiting out k_wait. The server
// then goes while the mutex and strings its handler uses are still alive.
FakeCloud::~FakeCloud() {
  release_refresh();
  server_.reset();
}

std::vector<http::testing::RecordedRequest> FakeCloud::requests_to(std::string_view target) const {
  std::vector<http::testing::RecordedRequest> out;
  for (auto& r : server_->requests()) {
    if (path_of(r.target) == target) out.push_back(r);
  }
  return out;
}

void FakeCloud::set_tokens(std::string access, std::string refresh) {
  std::lock_guard lock(mu_);
  access_ = std::move(access);
  refresh_ = std::move(refresh);
}

std::string FakeCloud::access_token() const {
  std::lock_guard lock(mu_);
  return access_;
}

void FakeCloud::set_me(std::string body) {
  std::lock_guard lock(mu_);
  me_ = std::move(body);
}

// Entries are never used up, and the first match wins: the reply repeats for each request, and a
// second script for the same target has no effect. `target` must be a bare path, since the query
// is cut off before comparing.
void FakeCloud::script(std::string target, Scripted reply) {
  std::lock_guard lock(mu_);
  scripted_.emplace_back(std::move(target), std::move(reply));
}

// The count runs from construction, not from this call: with two refusals already seen, a `count`
// of 2 holds nothing.
void FakeCloud::hold_refresh_until_refusals(int count) {
  std::lock_guard lock(mu_);
  refusals_needed_ = count;
}

void FakeCloud::hold_refresh() {
  std::lock_guard lock(mu_);
  hold_ = true;
}

void FakeCloud::release_refresh() {
  {
    std::lock_guard lock(mu_);
    hold_ = false;
  }
  changed_.notify_all();
}

// False means the limit passed. The flag is never reset, so after the first refresh this returns
// true at once.
bool FakeCloud::wait_refresh_arrived(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return refresh_arrived_; });
}

std::string FakeCloud::last_terms_version() const {
  std::lock_guard lock(mu_);
  return terms_version_;
}

void FakeCloud::refresh(Exchange& e) {
  // Counted before any check, so scripted and refused refreshes are included.
  ++refresh_calls_;
  std::unique_lock lock(mu_);
  refresh_arrived_ = true;
  changed_.notify_all();
  // Waiting gives up mu_, which lets handle() count the refusals this waits for. After k_wait the
  // refresh is answered anyway.
  changed_.wait_for(lock, k_wait, [&] { return refusals_ >= refusals_needed_ && !hold_; });
  for (const auto& [target, reply] : scripted_) {
    if (target == "/auth/refresh") {
      // Copied because script() may move the vector's elements once the lock is gone.
      const Scripted copy = reply;
      lock.unlock();
      e.reply(copy.status, "application/json", copy.body);
      return;
    }
  }
  // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
  // ends in the 401 below.
  const auto body = nlohmann::json::parse(e.request().body, nullptr, false);
  if (!body.is_object() || !body.contains("refresh_token") || body["refresh_token"] != refresh_) {
    lock.unlock();
    e.reply(401, "application/json", R"({"error":"invalid_refresh_token"})");
    return;
  }
  // The old pair stops working here: the first rotation gives access-1 and refresh-1, and a second
  // refresh still carrying refresh-0 gets 401.
  ++rotation_;
  access_ = "access-" + std::to_string(rotation_);
  refresh_ = "refresh-" + std::to_string(rotation_);
  const std::string reply = nlohmann::json{{"access_token", access_}, {"refresh_token", refresh_}}.dump();
  lock.unlock();
  e.reply(200, "application/json", reply);
}

void FakeCloud::handle(Exchange& e) {
  const auto& request = e.request();
  const std::string path = path_of(request.target);
  // Must come before mu_ is taken, since refresh() locks it itself and the mutex is not recursive.
  if (path == "/auth/refresh" && request.method == "POST") return refresh(e);

  // Signing out ends the session whatever state its token is in.
  if (path == "/auth/signout" && request.method == "POST") {
    e.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    // Counts only when the client closes its side in time, which shows it has dealt with the
    // reply.
    if (e.wait_for_close(k_wait)) ++signouts_read_;
    e.close();
    return;
  }

  std::unique_lock lock(mu_);
  if (request.header("authorization") != "Bearer " + access_) {
    ++refusals_;
    // Wakes a refresh held by hold_refresh_until_refusals().
    changed_.notify_all();
    lock.unlock();
    e.reply(401, "application/json", R"({"error":"token_expired"})");
    return;
  }
  for (const auto& [target, reply] : scripted_) {
    if (target == path) {
      const Scripted copy = reply;
      lock.unlock();
      e.reply(copy.status, "application/json", copy.body);
      return;
    }
  }
  if (path == "/me" && request.method == "GET") {
    const std::string me = me_;
    lock.unlock();
    e.reply(200, "application/json", me);
    return;
  }
  if (path == "/account/accept-terms" && request.method == "POST") {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    // Only a body with "version" as its single member is recorded. Others still get 204, so a test
    // has to check last_terms_version().
    if (body.is_object() && body.size() == 1 && body.contains("version") && body["version"].is_string()) {
      terms_version_ = body["version"].get<std::string>();
    }
    lock.unlock();
    e.reply(204, "application/json", "");
    return;
  }
  if ((path == "/v1/messages" || path == "/v1/responses") && request.method == "POST") {
    lock.unlock();
    const std::string stream = path == "/v1/messages" ? messages_stream() : responses_stream();
    e.begin_chunked(200, "text/event-stream");
    if (stall_) {
      // The 2 keeps the blank line that ends an event, so the client gets the first one whole.
      e.chunk(stream.substr(0, stream.find("\n\n") + 2));
      e.wait_for_close(k_wait);
      return;
    }
    // Cut across event boundaries, as a real proxy's chunks fall.
    for (std::size_t at = 0; at < stream.size(); at += 97) e.chunk(stream.substr(at, 97));
    e.end_chunked();
    return;
  }
  lock.unlock();
  e.reply(404, "application/json", R"({"error":"not_found"})");
}

// The text comes in two deltas that join to "Hello from the proxy". The output count goes from 1
// at the start to 7 near the end.
std::string FakeCloud::messages_stream() {
  return sse_event("message_start",
                   R"({"type":"message_start","message":{"id":"msg_1","usage":{"input_tokens":12,"output_tokens":1}}})") +
         sse_event("content_block_start",
                   R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
         sse_event("content_block_delta",
                   R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hello from "}})") +
         sse_event("content_block_delta",
                   R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"the proxy"}})") +
         sse_event("content_block_stop", R"({"type":"content_block_stop","index":0})") +
         sse_event("message_delta",
                   R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":7}})") +
         sse_event("message_stop", R"({"type":"message_stop"})");
}

// Carries the same text and the counts 12 and 7 as messages_stream(), but the usage comes only in
// the last event.
std::string FakeCloud::responses_stream() {
  return sse_event("response.created", R"({"type":"response.created","response":{"id":"resp_1"}})") +
         sse_event("response.output_text.delta",
                   R"({"type":"response.output_text.delta","item_id":"msg_1","delta":"Hello from "})") +
         sse_event("response.output_text.delta",
                   R"({"type":"response.output_text.delta","item_id":"msg_1","delta":"the proxy"})") +
         sse_event(
             "response.completed",
             R"({"type":"response.completed","response":{"id":"resp_1","usage":{"input_tokens":12,"output_tokens":7,"input_tokens_details":{"cached_tokens":0}}}})");
}

}  // namespace velmora::cloud_client::testing
