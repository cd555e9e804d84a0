/*
 * Checks the texts that certificate pins depend on: SHA-256 fingerprints to and from hex, and the
 * host key taken from a URL.
 */
#include "velmora/commands/kernel/cert_pins.hpp"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>
#include <cctype>
#include <string>
#include <vector>

namespace velmora::commands {
namespace {

TEST(CertPins, Sha256Texts) {
  const std::string lower = "00112233445566778899aabbccddeeff0123456789abcdef0f1e2d3c4b5a6978";
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto parsed = parse_sha256_hex(lower);
  ASSERT_TRUE(parsed);
  // Three positions fix the byte order: the digits "55" at characters 10 and 11 become byte 5, and
  // the last pair, "78", becomes byte 31.
  EXPECT_EQ((*parsed)[0], 0x00);
  EXPECT_EQ((*parsed)[5], 0x55);
  EXPECT_EQ((*parsed)[31], 0x78);
  EXPECT_EQ(parse_sha256_hex(upper), parsed);
  EXPECT_EQ(format_sha256_hex(*parsed), lower);
  EXPECT_EQ(format_sha256_hex(Sha256{}), std::string(64, '0'));

  // The "g0" and leading-space texts are still 64 characters long, so a length check alone would
  // let them through.
  const std::vector<std::string> absent = {
      lower.substr(1),
      lower + "0",
      "",
      lower.substr(0, 62) + "g0",
      " " + lower.substr(1),
      "00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:00:11:22:33:44:55",
  };
  for (const std::string& text : absent) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_sha256_hex(text));
  }
}

TEST(CertPins, HostKeys) {
  // Port and path drop out, letters become lower case, and IPv6 loses its brackets. In the last
  // case two zero runs are equally long, and only the first is shortened to "::".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://Ctl.Example.COM:8443/api", "ctl.example.com"},
      {"https://192.0.2.1/", "192.0.2.1"},
      {"https://[::1]:8443/", "::1"},
      {"https://[2001:DB8:0:0:0:0:0:1]/", "2001:db8::1"},
      {"https://[2001:db8:0:0:1:0:0:1]/", "2001:db8::1:0:0:1"},
  };
  for (const auto& [url, key] : cases) {
    SCOPED_TRACE(url);
    auto parsed = boost::urls::parse_uri(url);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(normalize_host(*parsed), key);
  }
}

}  // namespace
}  // namespace velmora::commands
