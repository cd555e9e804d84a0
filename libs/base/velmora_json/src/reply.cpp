/*
 * Turns a reply into JSON: text that is ok passes through as it stands, other text becomes a
 * quoted, escaped string.
 */
#include "velmora/json/reply.hpp"

namespace velmora::json {

std::string Reply::json_value() const {
  if (ok) return text;
  std::string out;
  append_json_string(out, text);
  return out;
}

}  // namespace velmora::json
