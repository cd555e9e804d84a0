#pragma once

// SFTP version 3 packets: building requests, cutting the byte stream into
// packets and reading the server's replies. No I/O and no state beyond the
// reader's buffer, so the reading side can be fed any bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/core/error.hpp"

namespace velmora::files::sftp {

enum PacketType : std::uint8_t {
  fxp_init = 1,
  fxp_version = 2,
  fxp_open = 3,
  fxp_close = 4,
  fxp_read = 5,
  fxp_write = 6,
  fxp_lstat = 7,
  fxp_fstat = 8,
  fxp_setstat = 9,
  fxp_fsetstat = 10,
  fxp_opendir = 11,
  fxp_readdir = 12,
  fxp_remove = 13,
  fxp_mkdir = 14,
  fxp_rmdir = 15,
  fxp_realpath = 16,
  fxp_stat = 17,
  fxp_rename = 18,
  fxp_readlink = 19,
  fxp_symlink = 20,
  fxp_status = 101,
  fxp_handle = 102,
  fxp_data = 103,
  fxp_name = 104,
  fxp_attrs = 105,
  fxp_extended = 200,
  fxp_extended_reply = 201,
};

enum StatusCode : std::uint32_t {
  fx_ok = 0,
  fx_eof = 1,
  fx_no_such_file = 2,
  fx_permission_denied = 3,
  fx_failure = 4,
  fx_bad_message = 5,
  fx_no_connection = 6,
  fx_connection_lost = 7,
  fx_op_unsupported = 8,
};

// "No such file" and the like; codes past the table give "Unknown(<code>)".
std::string status_name(std::uint32_t code);

enum OpenFlags : std::uint32_t {
  fxf_read = 0x01,
  fxf_write = 0x02,
  fxf_append = 0x04,
  fxf_creat = 0x08,
  fxf_trunc = 0x10,
  fxf_excl = 0x20,
};

inline constexpr std::uint32_t k_attr_size = 0x01;
inline constexpr std::uint32_t k_attr_uidgid = 0x02;
inline constexpr std::uint32_t k_attr_permissions = 0x04;
inline constexpr std::uint32_t k_attr_acmodtime = 0x08;
inline constexpr std::uint32_t k_attr_extended = 0x80000000;

// The largest packet the reader takes: well over the longest read the client
// asks for, and over a folder listing's usual batch of names.
inline constexpr std::uint32_t k_max_packet_in = 1024 * 1024;

struct Attrs {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> atime;
  std::optional<std::uint32_t> mtime;

  friend bool operator==(const Attrs&, const Attrs&) = default;
};

struct NameEntry {
  std::string filename;
  std::string longname;
  Attrs attrs;
};

namespace reply {
struct Version {
  std::uint32_t version = 0;
  std::vector<std::pair<std::string, std::string>> extensions;
};
struct Status {
  std::uint32_t id = 0;
  std::uint32_t code = 0;
  std::string message;
};
struct Handle {
  std::uint32_t id = 0;
  std::string handle;
};
struct Data {
  std::uint32_t id = 0;
  std::string data;
};
struct Name {
  std::uint32_t id = 0;
  std::vector<NameEntry> entries;
};
struct Attributes {
  std::uint32_t id = 0;
  Attrs attrs;
};
struct Extended {
  std::uint32_t id = 0;
  std::string data;
};
}  // namespace reply

using Reply = std::variant<reply::Version, reply::Status, reply::Handle, reply::Data, reply::Name, reply::Attributes,
                           reply::Extended>;

// The request id a reply answers; none for VERSION.
std::optional<std::uint32_t> reply_id(const Reply& reply);

// Reads one packet body (type byte and payload, without the length). Any
// shortfall, unknown type or trailing byte is an error, never an assertion.
Result<Reply> decode_reply(std::string_view body);

// The four numbers of the limits@openssh.com reply; zero means no limit.
struct ServerLimits {
  std::uint64_t max_packet_length = 0;
  std::uint64_t max_read_length = 0;
  std::uint64_t max_write_length = 0;
  std::uint64_t max_open_handles = 0;
};
Result<ServerLimits> decode_limits(std::string_view data);

// Cuts a byte stream into packet bodies.
class PacketReader {
 public:
  explicit PacketReader(std::uint32_t max_length = k_max_packet_in) : max_length_(max_length) {}
  void feed(std::string_view bytes);
  // Takes the bytes over without a copy while nothing is left unread.
  void feed(std::string&& bytes);
  // The next whole packet's body; nothing while it is incomplete. A length
  // of zero or over the maximum is an error, and so is every later call.
  Result<std::optional<std::string>> next();
  // The same body seen in place, valid until the next call of feed or next.
  Result<std::optional<std::string_view>> next_view();
  std::size_t buffered() const noexcept { return buffer_.size() - start_; }
  // The packet still coming in, once its type and request id are in: how
  // much of its body (type and id included) has arrived.
  struct Partial {
    std::uint8_t type = 0;
    std::uint32_t id = 0;
    std::size_t arrived = 0;
  };
  std::optional<Partial> partial() const noexcept;

 private:
  std::uint32_t max_length_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool broken_ = false;
};

// Appends one packet to `out`: begin() with its type, the fields, then
// finish(), which writes the length in front.
class PacketBuilder {
 public:
  explicit PacketBuilder(std::string& out, std::uint8_t type);
  PacketBuilder& u8(std::uint8_t v);
  PacketBuilder& u32(std::uint32_t v);
  PacketBuilder& u64(std::uint64_t v);
  PacketBuilder& str(std::string_view v);
  PacketBuilder& attrs(const Attrs& a);
  // The packet's length without its length field.
  std::size_t size() const noexcept { return out_.size() - start_ - 4; }
  void finish();

 private:
  std::string& out_;
  std::size_t start_;
};

void encode_init(std::string& out, std::uint32_t version);
// OPENDIR, REMOVE, RMDIR, REALPATH, STAT, LSTAT, READLINK.
void encode_path_request(std::string& out, PacketType type, std::uint32_t id, std::string_view path);
// CLOSE, READDIR, FSTAT.
void encode_handle_request(std::string& out, PacketType type, std::uint32_t id, std::string_view handle);
void encode_open(std::string& out, std::uint32_t id, std::string_view path, std::uint32_t flags, const Attrs& attrs);
void encode_read(std::string& out, std::uint32_t id, std::string_view handle, std::uint64_t offset,
                 std::uint32_t length);
void encode_write(std::string& out, std::uint32_t id, std::string_view handle, std::uint64_t offset,
                  std::string_view data);
void encode_mkdir(std::string& out, std::uint32_t id, std::string_view path, const Attrs& attrs);
void encode_setstat(std::string& out, std::uint32_t id, std::string_view path, const Attrs& attrs);
void encode_fsetstat(std::string& out, std::uint32_t id, std::string_view handle, const Attrs& attrs);
void encode_rename(std::string& out, std::uint32_t id, std::string_view from, std::string_view to);
// posix-rename@openssh.com: replaces `to` in one step.
void encode_posix_rename(std::string& out, std::uint32_t id, std::string_view from, std::string_view to);
// An extended request without data of its own (limits@openssh.com).
void encode_extended(std::string& out, std::uint32_t id, std::string_view name);

}  // namespace velmora::files::sftp
