/*
 * Pins the wording of cloud errors and the reading of cloud replies without opening a connection.
 * The error tests build a CloudError, either from a status and body or through its factories, and
 * compare the formatted text with a fixed string. The reply tests hand a JSON body to a reader,
 * then check the values it gives or the beginning of its error message. Most checks are table rows
 * that share no state, so a new rule usually means a new row.
 */
#include <gtest/gtest.h>

#include "velmora/cloud_client/error.hpp"
#include "velmora/cloud_client/records.hpp"

namespace velmora::cloud_client {
namespace {

using Kind = CloudError::Kind;

// Wraps `inner` in `depth` pairs of brackets: nested(2, "x") gives [[x]]. With an empty `inner`
// the innermost array is empty, so nested(126, "") is 126 levels deep, and the object around it in
// the tests brings that to 127.
std::string nested(int depth, std::string_view inner) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(depth), ']');
}

// The code in the body picks the variant, whatever the status: spend_paused under status 200 still
// gives SpendPaused. A body that is not one complete JSON object with a known string code falls
// back to Status, which carries the body along.
TEST(CloudErrorReplies, EachBodyGivesItsVariantAndText) {
  const std::string spaces(100, '\n');
  struct Case {
    const char* name;
    std::uint16_t status;
    std::string body;
    std::string text;
    std::string debug;
  };
  // A detail of the wrong type does not cost the variant. A delay of 30 is kept, while 2.5, -1 and
  // "30" become None; allowed_models ["a",1,"b"] keeps a and b. paused_until is looser: the number
  // 42 is kept as the text "42". The code itself must match in letter case.
  const std::vector<Case> cases = {
      {"empty 502", 502, "", "Cloud returned status 502", R"(Status { status: 502, body: "" })"},
      {"only control characters", 502, "\n\t\x01\x7f", "Cloud returned status 502",
       "Status { status: 502, body: \"\\n\\t\\u0001\x7f\" }"},
      {"line feed dropped", 404, "not found\n", "Cloud returned status 404: not found",
       R"(Status { status: 404, body: "not found\n" })"},
      {"rate limit with delay", 429, R"({"error":"rate_limit_exceeded","retry_after_seconds":30})",
       "Cloud rate limit hit: rate_limit_exceeded", "RateLimited { retry_after_seconds: 30 }"},
      {"rate limit fraction", 429, R"({"error":"rate_limit_exceeded","retry_after_seconds":2.5})",
       "Cloud rate limit hit: rate_limit_exceeded", "RateLimited { retry_after_seconds: None }"},
      {"rate limit negative", 429, R"({"error":"rate_limit_exceeded","retry_after_seconds":-1})",
       "Cloud rate limit hit: rate_limit_exceeded", "RateLimited { retry_after_seconds: None }"},
      {"rate limit string", 429, R"({"error":"rate_limit_exceeded","retry_after_seconds":"30"})",
       "Cloud rate limit hit: rate_limit_exceeded", "RateLimited { retry_after_seconds: None }"},
      {"spend paused null", 402, R"({"error":"spend_paused","paused_until":null})",
       "Cloud spend pause active: spend_paused", "SpendPaused { paused_until: None }"},
      {"spend paused number", 402, R"({"error":"spend_paused","paused_until":42})",
       "Cloud spend pause active: spend_paused", R"(SpendPaused { paused_until: "42" })"},
      {"spend paused text", 402, R"({"error":"spend_paused","paused_until":"2026-12-31T00:00:00Z"})",
       "Cloud spend pause active: spend_paused", R"(SpendPaused { paused_until: "2026-12-31T00:00:00Z" })"},
      {"models, other types skipped", 403, R"({"error":"model_not_allowed","allowed_models":["a",1,"b"]})",
       "Cloud rejected model: model_not_allowed", R"(ModelNotAllowed { allowed_models: ["a","b"] })"},
      {"models not an array", 403, R"({"error":"model_not_allowed","allowed_models":"a"})",
       "Cloud rejected model: model_not_allowed", "ModelNotAllowed { allowed_models: [] }"},
      {"budget with reason", 402, R"({"error":"budget_exceeded","reason":"monthly cap"})",
       "Cloud quota exceeded: budget_exceeded (monthly cap)", R"(QuotaExceeded { reason: "monthly cap" })"},
      {"budget reason a number", 402, R"({"error":"budget_exceeded","reason":7})",
       "Cloud quota exceeded: budget_exceeded (unspecified)", "QuotaExceeded { reason: None }"},
      {"code in other letter case", 429, R"({"error":"Rate_Limit_Exceeded"})",
       R"(Cloud returned status 429: {"error":"Rate_Limit_Exceeded"})",
       R"(Status { status: 429, body: "{\"error\":\"Rate_Limit_Exceeded\"}" })"},
      {"unknown code", 400, R"({"error":"nope"})", R"(Cloud returned status 400: {"error":"nope"})",
       R"(Status { status: 400, body: "{\"error\":\"nope\"}" })"},
      {"code an object", 400, R"({"error":{"code":"spend_paused"}})",
       R"(Cloud returned status 400: {"error":{"code":"spend_paused"}})",
       R"(Status { status: 400, body: "{\"error\":{\"code\":\"spend_paused\"}}" })"},
      {"text after the value", 429, R"({"error":"rate_limit_exceeded"} x)",
       R"(Cloud returned status 429: {"error":"rate_limit_exceeded"} x)",
       R"(Status { status: 429, body: "{\"error\":\"rate_limit_exceeded\"} x" })"},
      {"array at top level", 429, R"(["rate_limit_exceeded"])", R"(Cloud returned status 429: ["rate_limit_exceeded"])",
       R"(Status { status: 429, body: "[\"rate_limit_exceeded\"]" })"},
      {"status 200 with a known code", 200, R"({"error":"spend_paused"})", "Cloud spend pause active: spend_paused",
       "SpendPaused { paused_until: None }"},
      {"nesting 127 deep is read", 402, R"({"error":"budget_exceeded","x":)" + nested(126, "") + "}",
       "Cloud quota exceeded: budget_exceeded (unspecified)", "QuotaExceeded { reason: None }"},
  };
  for (const auto& c : cases) {
    // Puts the row's name into a failure message, since the rows share the assertions below.
    SCOPED_TRACE(c.name);
    const CloudError e = parse_cloud_error(c.status, c.body);
    // The text drops the body's control characters, while the debug form still shows them: "not
    // found\n" ends at "found" here and keeps an escaped \n there.
    EXPECT_EQ(format_cloud_error(e), c.text);
    EXPECT_EQ(debug_cloud_error(e), c.debug);
  }

  // One level more than the last row of the table: 127 arrays inside the object make 128. That is
  // too deep to be read, so the known code is never seen and the reply counts as a plain status.
  const std::string deep = R"({"error":"budget_exceeded","x":)" + nested(127, "") + "}";
  EXPECT_EQ(parse_cloud_error(402, deep).kind, Kind::status);

  // The body is cut in the text: of 300 printable characters the first 200 remain, with no mark
  // for the cut.
  const std::string printable(300, 'p');
  EXPECT_EQ(format_cloud_error(parse_cloud_error(500, printable)),
            "Cloud returned status 500: " + std::string(200, 'p'));
  std::string mixed;
  // Shows that dropping comes before cutting. The body has 100 control characters and then 150
  // letters; cutting at 200 first would leave only 100 letters, but 150 are expected.
  for (int i = 0; i < 100; ++i) mixed += i % 2 == 0 ? '\n' : '\t';
  mixed += std::string(150, 'q');
  EXPECT_EQ(format_cloud_error(parse_cloud_error(500, mixed)), "Cloud returned status 500: " + std::string(150, 'q'));
  // Characters, not bytes, are counted; none is cut apart.
  std::string wide;
  for (int i = 0; i < 201; ++i) wide += "\u00e9";
  // U+00E9 takes two bytes in UTF-8, so the 201 characters are 402 bytes and the expected 200 are
  // 400. A cut at 200 bytes would leave only 100 characters.
  std::string first_200;
  for (int i = 0; i < 200; ++i) first_200 += "\u00e9";
  EXPECT_EQ(format_cloud_error(parse_cloud_error(500, wide)), "Cloud returned status 500: " + first_200);
  // C1 controls (U+0080..U+009F) are dropped as well.
  EXPECT_EQ(format_cloud_error(parse_cloud_error(500, "a\u0085b")), "Cloud returned status 500: ab");
}

// Covers errors that do not come from a status and body, so they are built through the factories.
// Where a kind takes a message, the message follows a fixed prefix; for body_decode and body_read
// the URL comes before it.
TEST(CloudErrorTexts, EveryVariantHasItsText) {
  const std::vector<std::pair<CloudError, std::string>> cases = {
      {CloudError::of(Kind::tls_trust), "TLS certificate not trusted (tls_trust)"},
      {CloudError::of(Kind::auth_expired), "Authentication required \u2014 please sign in again"},
      {CloudError::of(Kind::not_signed_in), "Not signed in \u2014 complete the sign-in flow first"},
      {CloudError::of(Kind::keychain, "No matching entry found in secure storage"),
       "Keychain error: No matching entry found in secure storage"},
      {CloudError::of(Kind::invalid_response, "no body"), "Invalid response shape: no body"},
      {CloudError::of(Kind::internal, "spawn_blocking join: gone"), "Internal client error: spawn_blocking join: gone"},
      {CloudError::body_decode("missing field `refresh_token`", "https://h/auth/refresh"),
       "HTTP transport error: error decoding response body for url (https://h/auth/refresh): missing field "
       "`refresh_token`"},
      {CloudError::body_read("the connection is closed", "https://h/me"),
       "HTTP transport error: request or response body error for url (https://h/me): the connection is closed"},
  };
  // The rows have no name, so the expected text itself marks the failing one.
  for (const auto& [error, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(format_cloud_error(error), text);
  }
  // The page tests these beginnings and this marker.
  EXPECT_TRUE(format_cloud_error(CloudError::of(Kind::not_signed_in)).starts_with("Not signed in"));
  // These checks overlap the table so that a change of wording cannot pass by editing the table
  // alone: the end of the sentence may move, its beginning may not.
  EXPECT_TRUE(format_cloud_error(CloudError::of(Kind::auth_expired)).starts_with("Authentication required"));
}

// An optional member may be left out and then takes its default, but an explicit null is an error.
// Unknown keys are skipped, a repeated known key is refused, and whitespace is the only thing
// allowed after the value.
TEST(CloudReplies, AccountReplyIsReadStrictlyAndWrittenInTableOrder) {
  // Serves both as input and as part of the expected view, so its keys must stay in the order the
  // view writes them. The same holds for `notice`.
  const std::string usage = R"("usage":{"period_start":1,"total_input_tokens":2,"total_output_tokens":3})";
  // Left without its closing brace so that a row can append members; a row that adds none appends
  // just "}".
  const std::string base = R"({"user_id":"u","org_id":"o",)" + usage;
  const std::string notice = R"({"id":"n1","type":"t","severity":"info","title":"T","body":"B","created_at":5})";
  // What the view writes when the optional members are left out; it also closes the object. The
  // role is empty here because there is no org at all. An org that is given without a role gets
  // "owner" instead, as the row with extra keys shows.
  const std::string empty_tail =
      R"("notices":[],"org":{"org_id":"","name":"","role":""},"requires_terms_acceptance":false,"terms_version":"","terms_url":"","privacy_url":""})";
  const std::string view_head = R"({"user_id":"u","org_id":"o",)" + usage + ",";
  struct Case {
    const char* name;
    std::string body;
    std::string view_or_error;  // the view, or the error text's beginning after "!"
  };
  // Numbers are judged by how they are written: created_at 1e3 is refused as floating point
  // although it equals 1000, and "1" is refused as a string. Negative integers pass. An array is
  // taken as the members in order, so "[]" fails on its length, not on its type.
  const std::vector<Case> cases = {
      {"defaults", base + "}", view_head + empty_tail},
      {"whitespace after the value", base + "} \n\t", view_head + empty_tail},
      {"keys in another order", R"({)" + usage + R"(,"org_id":"o","user_id":"u"})", view_head + empty_tail},
      {"extra keys skipped", base + R"(,"extra":{"deep":[1,{"x":null}]},"org":{"org_id":"a","name":"b","z":1}})",
       view_head +
           R"("notices":[],"org":{"org_id":"a","name":"b","role":"owner"},"requires_terms_acceptance":false,"terms_version":"","terms_url":"","privacy_url":""})"},
      {"full",
       base + R"(,"notices":[)" + notice +
           R"(],"requires_terms_acceptance":true,"terms_version":"v2","terms_url":"tu","privacy_url":"pu","org":{"org_id":"a","name":"b","role":"admin"}})",
       view_head + R"("notices":[)" + notice +
           R"(],"org":{"org_id":"a","name":"b","role":"admin"},"requires_terms_acceptance":true,"terms_version":"v2","terms_url":"tu","privacy_url":"pu"})"},
      {"negative numbers kept",
       R"({"user_id":"u","org_id":"o","usage":{"period_start":-1,"total_input_tokens":-2,"total_output_tokens":0}})",
       R"({"user_id":"u","org_id":"o","usage":{"period_start":-1,"total_input_tokens":-2,"total_output_tokens":0},)" +
           empty_tail},
      {"no user_id", R"({"org_id":"o",)" + usage + "}", "!missing field `user_id`"},
      {"no usage", R"({"user_id":"u","org_id":"o"})", "!missing field `usage`"},
      {"usage short", R"({"user_id":"u","org_id":"o","usage":{"period_start":1,"total_input_tokens":2}})",
       "!missing field `total_output_tokens`"},
      {"org without name", base + R"(,"org":{"org_id":"a"}})", "!missing field `name`"},
      {"notices null", base + R"(,"notices":null})", "!invalid type: null"},
      {"terms flag null", base + R"(,"requires_terms_acceptance":null})", "!invalid type: null"},
      {"notice without severity", base + R"(,"notices":[{"id":"n","type":"t","title":"T","body":"B","created_at":1}]})",
       "!missing field `severity`"},
      {"created_at with exponent",
       base + R"(,"notices":[{"id":"n","type":"t","severity":"s","title":"T","body":"B","created_at":1e3}]})",
       "!invalid type: floating point"},
      {"created_at in quotes",
       base + R"(,"notices":[{"id":"n","type":"t","severity":"s","title":"T","body":"B","created_at":"1"}]})",
       "!invalid type: string"},
      {"repeated key", base + R"(,"user_id":"v"})", "!duplicate field `user_id`"},
      {"second value", base + "} {}", "!trailing characters"},
      {"not an object", "[]", "!invalid length 0, expected struct MeResponse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto me = read_me_response(c.body);
    // The "!" is only the table's mark for an error and is cut off before comparing. Only the
    // beginning is matched, so whatever the reader adds after it, such as a position, is left
    // open.
    if (c.view_or_error.starts_with("!")) {
      // The streamed part is evaluated only when the assertion fails, which is when `me` does hold
      // a value to write.
      ASSERT_FALSE(me) << write_account_view(*me);
      EXPECT_TRUE(me.error().message.starts_with(c.view_or_error.substr(1))) << me.error().message;
    } else {
      ASSERT_TRUE(me) << me.error().message;
      // Compares whole strings, so key order and the absence of spaces are checked along with the
      // values.
      EXPECT_EQ(write_account_view(*me), c.view_or_error);
    }
  }
}

// Neither token has a default: a missing or null one fails the whole reply, so a caller never gets
// half a pair. Other members, such as expires_in, are skipped.
TEST(CloudReplies, RefreshReplyNeedsBothTokens) {
  struct Case {
    std::string body;
    std::string access;  // empty: an error is expected
    std::string refresh_or_error;
  };
  // The array form is read by position, access token first: ["a","r"] equals the object with both
  // keys, while ["a"] fails on its length.
  const std::vector<Case> cases = {
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600,"token_type":"bearer"})", "a", "r"},
      {R"(["a","r"])", "a", "r"},
      {R"({"access_token":"a"})", "", "missing field `refresh_token`"},
      {R"(["a"])", "", "invalid length 1, expected struct RefreshResponse with 2 elements"},
      {R"({"access_token":"a","refresh_token":null})", "", "invalid type: null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto pair = read_refresh_response(c.body);
    // An empty `access` makes the last field the beginning of the error message; otherwise that
    // field is the refresh token.
    if (c.access.empty()) {
      ASSERT_FALSE(pair);
      EXPECT_TRUE(pair.error().message.starts_with(c.refresh_or_error)) << pair.error().message;
    } else {
      ASSERT_TRUE(pair) << pair.error().message;
      EXPECT_EQ(pair->access_token.expose(), c.access);
      EXPECT_EQ(pair->refresh_token.expose(), c.refresh_or_error);
    }
  }
}

}  // namespace
}  // namespace velmora::cloud_client
