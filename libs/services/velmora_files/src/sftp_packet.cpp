/*
 * Converts between raw SFTP bytes and typed values in both directions. Incoming stream bytes go
 * into PacketReader, which cuts them at the length prefixes into packet bodies; decode_reply then
 * reads a body field by field through FieldReader and returns the matching Reply. Outgoing packets
 * are appended to a string the caller owns: PacketBuilder leaves room for the length, adds the
 * fields in call order, and finish writes the length in. Both directions have to keep the same
 * big-endian layout and field order.
 */
#include "velmora/files/sftp_packet.hpp"

#include <array>
#include <cstring>

#include <fmt/format.h>

namespace velmora::files::sftp {
namespace {

// Reads big-endian fields from a packet body; the first shortfall sticks.
class FieldReader {
 public:
  explicit FieldReader(std::string_view bytes) : rest_(bytes) {}

  bool ok() const noexcept { return ok_; }
  bool done() const noexcept { return ok_ && rest_.empty(); }
  std::size_t left() const noexcept { return rest_.size(); }

  // Gives 0 on a shortfall, which looks like a real zero, so callers have to check ok() before
  // trusting a value.
  std::uint8_t u8() {
    if (!take(1)) return 0;
    return static_cast<std::uint8_t>(last_[0]);
  }
  std::uint32_t u32() {
    if (!take(4)) return 0;
    std::uint32_t v = 0;
    // The cast keeps a byte of 0x80 or more from being sign-extended over the higher bits. Bytes
    // 00 00 01 02 give 1 * 256 + 2 = 258.
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(last_[i]);
    return v;
  }
  std::uint64_t u64() {
    if (!take(8)) return 0;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(last_[i]);
    return v;
  }
  // The result points into the packet's bytes, so callers copy what has to outlive them. An empty
  // view means either a zero length or a shortfall; ok() tells which.
  std::string_view str() {
    const auto len = u32();
    if (!ok_ || !take(len)) return {};
    return last_;
  }
  // Fields follow the flags in this fixed order, and each is present only when its bit is set. If
  // the flags themselves are cut off they read as 0, so nothing more is tried.
  Attrs attrs() {
    Attrs a;
    const auto flags = u32();
    if (flags & k_attr_size) a.size = u64();
    if (flags & k_attr_uidgid) {
      a.uid = u32();
      a.gid = u32();
    }
    if (flags & k_attr_permissions) a.permissions = u32();
    if (flags & k_attr_acmodtime) {
      a.atime = u32();
      a.mtime = u32();
    }
    if (flags & k_attr_extended) {
      const auto count = u32();
      // Extended pairs are stepped over to reach the next field, and are not kept. Testing ok_
      // ends the loop once the bytes run out, however large the count claims to be.
      for (std::uint32_t i = 0; i < count && ok_; ++i) {
        str();
        str();
      }
    }
    return a;
  }

 private:
  // Takes all n bytes or none. After a false return last_ still holds the previous field, so it
  // must not be read.
  bool take(std::size_t n) {
    if (!ok_ || rest_.size() < n) {
      ok_ = false;
      return false;
    }
    last_ = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return true;
  }

  // A view, not a copy: the bytes given to the constructor have to outlive the reader.
  std::string_view rest_;
  std::string_view last_;
  bool ok_ = true;
};

// Needs an entry for each type decode_reply hands to packet_finish, because formatting a null
// string pointer throws.
const char* packet_type_name(std::uint8_t type) {
  switch (type) {
    case fxp_version: return "VERSION";
    case fxp_status: return "STATUS";
    case fxp_handle: return "HANDLE";
    case fxp_data: return "DATA";
    case fxp_name: return "NAME";
    case fxp_attrs: return "ATTRS";
    case fxp_extended_reply: return "EXTENDED_REPLY";
    default: return nullptr;
  }
}

// A reader that fell short is also not done(), so the shortfall is tested first to give the right
// message.
template <class T>
Result<Reply> packet_finish(const FieldReader& in, std::uint8_t type, T value) {
  if (!in.ok()) return fail(fmt::format("the server's {} reply is cut short", packet_type_name(type)));
  if (!in.done()) return fail(fmt::format("the server's {} reply has bytes past its end", packet_type_name(type)));
  return Reply(std::move(value));
}

}  // namespace

std::string status_name(std::uint32_t code) {
  static constexpr std::array<const char*, 9> names{
      "Ok",          "Eof",           "No such file",    "Permission denied",     "Failure",
      "Bad message", "No connection", "Connection lost", "Operation unsupported",
  };
  // Code 3 gives "Permission denied"; 9 is the first code past the table and gives "Unknown(9)".
  if (code < names.size()) return names[code];
  return fmt::format("Unknown({})", code);
}

std::optional<std::uint32_t> reply_id(const Reply& reply) {
  return std::visit(
      [](const auto& r) -> std::optional<std::uint32_t> {
        // A version reply has no request id. Any other alternative added to Reply needs an id
        // member, or this visitor does not compile.
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, reply::Version>) {
          return std::nullopt;
        } else {
          return r.id;
        }
      },
      reply);
}

// Expects the body without its length prefix, starting at the type byte, as next_view returns it.
Result<Reply> decode_reply(std::string_view body) {
  FieldReader in(body);
  const auto type = in.u8();
  if (!in.ok()) return fail("the server sent an empty packet");
  switch (type) {
    case fxp_version: {
      reply::Version v;
      v.version = in.u32();
      // Name and data pairs run to the end of the body with no count before them. A pair cut in
      // the middle is not stored, and packet_finish then refuses the whole reply.
      while (in.ok() && in.left() > 0) {
        std::string name(in.str());
        std::string data(in.str());
        if (in.ok()) v.extensions.emplace_back(std::move(name), std::move(data));
      }
      return packet_finish(in, type, std::move(v));
    }
    case fxp_status: {
      reply::Status s;
      s.id = in.u32();
      s.code = in.u32();
      // Servers of the first protocol versions end after the code.
      if (in.ok() && in.left() > 0) {
        s.message = std::string(in.str());
        // Read only to move past it; left in place, it would count as bytes past the end and fail
        // the reply.
        if (in.ok() && in.left() > 0) in.str();  // language tag
      }
      return packet_finish(in, type, std::move(s));
    }
    case fxp_handle: {
      reply::Handle h;
      h.id = in.u32();
      h.handle = std::string(in.str());
      if (in.ok() && h.handle.size() > 256) return fail("the server's handle is longer than 256 bytes");
      return packet_finish(in, type, std::move(h));
    }
    case fxp_data: {
      reply::Data d;
      d.id = in.u32();
      d.data = std::string(in.str());
      return packet_finish(in, type, std::move(d));
    }
    case fxp_name: {
      reply::Name n;
      n.id = in.u32();
      const auto count = in.u32();
      // Each entry takes at least two lengths and the attribute flags.
      if (in.ok() && count > in.left() / 12) return fail("the server's NAME reply is cut short");
      // The check above bounds this: with 120 bytes left a count over 10 is refused, so a false
      // count cannot reserve memory for billions of entries. After a shortfall count is 0.
      n.entries.reserve(count);
      for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
        NameEntry e;
        e.filename = std::string(in.str());
        e.longname = std::string(in.str());
        e.attrs = in.attrs();
        n.entries.push_back(std::move(e));
      }
      return packet_finish(in, type, std::move(n));
    }
    case fxp_attrs: {
      reply::Attributes a;
      a.id = in.u32();
      a.attrs = in.attrs();
      return packet_finish(in, type, std::move(a));
    }
    case fxp_extended_reply: {
      reply::Extended e;
      e.id = in.u32();
      // The type byte and the id take 5 bytes, and the rest is passed on undecoded. The min keeps
      // substr from throwing on a shorter body, which the next line then refuses. packet_finish
      // does not fit here, since the reader has not consumed the data.
      e.data = std::string(body.substr(std::min<std::size_t>(body.size(), 5)));
      if (!in.ok()) return fail("the server's EXTENDED_REPLY reply is cut short");
      return Reply(std::move(e));
    }
    default: return fail(fmt::format("the server sent a packet of unknown type {}", type));
  }
}

// Needs four 64-bit numbers, 32 bytes in all. Bytes after them are ignored rather than refused.
Result<ServerLimits> decode_limits(std::string_view data) {
  FieldReader in(data);
  ServerLimits l;
  l.max_packet_length = in.u64();
  l.max_read_length = in.u64();
  l.max_write_length = in.u64();
  l.max_open_handles = in.u64();
  if (!in.ok()) return fail("the server's limits reply is cut short");
  return l;
}

void PacketReader::feed(std::string_view bytes) {
  // Consumed bytes are dropped only once they fill half the buffer, so the unread rest is not
  // moved on each call: with 1000 bytes held, 100 consumed stay and 600 are erased. Erasing or
  // appending can invalidate a view from next_view.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

void PacketReader::feed(std::string&& bytes) {
  // With nothing unread the string is taken over without copying its bytes; otherwise it has to be
  // appended behind the unread ones to keep the stream in order.
  if (buffered() > 0) {
    feed(std::string_view(bytes));
    return;
  }
  buffer_ = std::move(bytes);
  start_ = 0;
}

// Returns an error, an empty optional when more bytes are needed, or a body that points into
// buffer_. Use or copy the body before the next call to feed or next_view. After a bad length each
// further call fails, since the next packet's start can no longer be found.
Result<std::optional<std::string_view>> PacketReader::next_view() {
  if (broken_) return fail("the SFTP stream is out of step");
  // What the last body seen in place took is let go only now.
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  if (buffered() < 4) return std::optional<std::string_view>();
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(buffer_[start_ + i]);
  // Tested before waiting for the body, so an oversized length fails at once instead of filling
  // the buffer. A length of 0 leaves no room for the type byte.
  if (length == 0 || length > max_length_) {
    broken_ = true;
    return fail(fmt::format("the server sent a packet of {} bytes, over the limit of {}", length, max_length_));
  }
  // Nothing is consumed until the packet is whole, so a later call reads the same length again. A
  // length of 5 needs 9 buffered bytes.
  if (buffered() < 4 + std::size_t{length}) return std::optional<std::string_view>();
  const auto body = std::string_view(buffer_).substr(start_ + 4, length);
  start_ += 4 + std::size_t{length};
  return std::optional<std::string_view>(body);
}

// Copies the body, so the result stays valid across later feeds.
Result<std::optional<std::string>> PacketReader::next() {
  auto body = next_view();
  if (!body) return std::unexpected(std::move(body.error()));
  if (!*body) return std::optional<std::string>();
  return std::optional<std::string>(std::string(**body));
}

// Peeks at a packet still arriving without consuming it. The 9 bytes are the length (4), the type
// (1) and the id (4). The count covers the body so far, type and id included: 109 buffered bytes
// give 105. It runs to the buffer's end, so it describes one packet only after next_view found
// none complete.
std::optional<PacketReader::Partial> PacketReader::partial() const noexcept {
  if (broken_ || buffered() < 9) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(buffer_[start_ + i]); };
  std::uint32_t id = 0;
  for (std::size_t i = 5; i < 9; ++i) id = (id << 8) | byte(i);
  return Partial{byte(4), id, buffered() - 4};
}

// Remembers where this packet starts, so several can be built one after another in the same
// string. The four zero bytes hold the length's place until finish.
PacketBuilder::PacketBuilder(std::string& out, std::uint8_t type) : out_(out), start_(out.size()) {
  out_.append(4, '\0');
  u8(type);
}

PacketBuilder& PacketBuilder::u8(std::uint8_t v) {
  out_ += static_cast<char>(v);
  return *this;
}

PacketBuilder& PacketBuilder::u32(std::uint32_t v) {
  // Highest byte first, the reverse of FieldReader::u32: 258 goes out as 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) out_ += static_cast<char>((v >> shift) & 0xFF);
  return *this;
}

PacketBuilder& PacketBuilder::u64(std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out_ += static_cast<char>((v >> shift) & 0xFF);
  return *this;
}

PacketBuilder& PacketBuilder::str(std::string_view v) {
  u32(static_cast<std::uint32_t>(v.size()));
  out_.append(v);
  return *this;
}

// Owner and group share one flag, as do the two times, so a lone uid or mtime is left out. The
// order has to match FieldReader::attrs. Empty attributes still write the four flag bytes.
PacketBuilder& PacketBuilder::attrs(const Attrs& a) {
  std::uint32_t flags = 0;
  if (a.size) flags |= k_attr_size;
  if (a.uid && a.gid) flags |= k_attr_uidgid;
  if (a.permissions) flags |= k_attr_permissions;
  if (a.atime && a.mtime) flags |= k_attr_acmodtime;
  u32(flags);
  if (flags & k_attr_size) u64(*a.size);
  if (flags & k_attr_uidgid) u32(*a.uid).u32(*a.gid);
  if (flags & k_attr_permissions) u32(*a.permissions);
  if (flags & k_attr_acmodtime) u32(*a.atime).u32(*a.mtime);
  return *this;
}

// Has to come last, because bytes added later would lie outside the stored length. It writes by
// index from start_, which holds even if the string was reallocated while growing.
void PacketBuilder::finish() {
  const auto length = static_cast<std::uint32_t>(size());
  for (int i = 0; i < 4; ++i) out_[start_ + i] = static_cast<char>((length >> (24 - 8 * i)) & 0xFF);
}

// Carries the version where the other requests carry their id, so its answer is matched without
// one.
void encode_init(std::string& out, std::uint32_t version) { PacketBuilder(out, fxp_init).u32(version).finish(); }

// Serves any request whose body is just an id and one path; the caller picks the type.
void encode_path_request(std::string& out, PacketType type, std::uint32_t id, std::string_view path) {
  PacketBuilder(out, type).u32(id).str(path).finish();
}

void encode_handle_request(std::string& out, PacketType type, std::uint32_t id, std::string_view handle) {
  PacketBuilder(out, type).u32(id).str(handle).finish();
}

void encode_open(std::string& out, std::uint32_t id, std::string_view path, std::uint32_t flags, const Attrs& attrs) {
  PacketBuilder(out, fxp_open).u32(id).str(path).u32(flags).attrs(attrs).finish();
}

void encode_read(std::string& out, std::uint32_t id, std::string_view handle, std::uint64_t offset,
                 std::uint32_t length) {
  PacketBuilder(out, fxp_read).u32(id).str(handle).u64(offset).u32(length).finish();
}

// The data goes out as a string with its own length, so no separate length field follows the
// offset as in encode_read.
void encode_write(std::string& out, std::uint32_t id, std::string_view handle, std::uint64_t offset,
                  std::string_view data) {
  PacketBuilder(out, fxp_write).u32(id).str(handle).u64(offset).str(data).finish();
}

void encode_mkdir(std::string& out, std::uint32_t id, std::string_view path, const Attrs& attrs) {
  PacketBuilder(out, fxp_mkdir).u32(id).str(path).attrs(attrs).finish();
}

void encode_setstat(std::string& out, std::uint32_t id, std::string_view path, const Attrs& attrs) {
  PacketBuilder(out, fxp_setstat).u32(id).str(path).attrs(attrs).finish();
}

void encode_fsetstat(std::string& out, std::uint32_t id, std::string_view handle, const Attrs& attrs) {
  PacketBuilder(out, fxp_fsetstat).u32(id).str(handle).attrs(attrs).finish();
}

void encode_rename(std::string& out, std::uint32_t id, std::string_view from, std::string_view to) {
  PacketBuilder(out, fxp_rename).u32(id).str(from).str(to).finish();
}

// Sent as an extended request: the first string names the operation, and the two paths follow as
// its arguments, old name first.
void encode_posix_rename(std::string& out, std::uint32_t id, std::string_view from, std::string_view to) {
  PacketBuilder(out, fxp_extended).u32(id).str("posix-rename@openssh.com").str(from).str(to).finish();
}

// For extensions without arguments; the name ends the packet.
void encode_extended(std::string& out, std::uint32_t id, std::string_view name) {
  PacketBuilder(out, fxp_extended).u32(id).str(name).finish();
}

}  // namespace velmora::files::sftp
