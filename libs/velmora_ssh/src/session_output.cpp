#include <utility>

#include "overloaded.hpp"
#include "velmora/core/log.hpp"
#include "velmora/ssh/session.hpp"

namespace velmora::ssh {
namespace {

constexpr const char* k_target = "velmora_ssh::session";

using detail::Overloaded;

}  // namespace

ReaderEvent to_reader_event(ChannelMessage message) {
  using Kind = ReaderEvent::Kind;
  return std::visit(Overloaded{
                        [](ChannelData& m) { return ReaderEvent{Kind::data, std::move(m.bytes), 0}; },
                        [](ChannelExtendedData& m) { return ReaderEvent{Kind::data, std::move(m.bytes), 0}; },
                        [](ChannelEof&) { return ReaderEvent{Kind::closed, {}, 0}; },
                        [](ChannelClose&) { return ReaderEvent{Kind::closed, {}, 0}; },
                        [](ChannelExitStatus& m) { return ReaderEvent{Kind::exit_status, {}, m.code}; },
                        [](ChannelExitSignal&) { return ReaderEvent{Kind::ignored, {}, 0}; },
                    },
                    message);
}

SshSession::SshSession(SessionChannel channel, SshSessionInfo info)
    : info_(std::move(info)),
      opened_at_(std::chrono::system_clock::now()),
      scrollback_(std::make_shared<core::Scrollback>()),
      output_(runtime::broadcast<OutputChunk>(k_output_broadcast_capacity).first),
      channel_(std::move(channel)) {}

std::shared_ptr<SshSession> SshSession::start(SessionChannel channel, SshSessionInfo info) {
  std::shared_ptr<SshSession> session(new SshSession(std::move(channel), std::move(info)));
  session->reader_ = std::thread([raw = session.get()] { raw->read_loop(); });
  return session;
}

SshSession::~SshSession() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
}

void SshSession::read_loop() {
  while (!stop_) {
    auto message = channel_.next(std::chrono::milliseconds(200));
    if (!message) {
      if (message.error() == ChannelRecvError::timed_out) continue;
      break;
    }
    auto event = to_reader_event(std::move(*message));
    if (event.kind == ReaderEvent::Kind::data) {
      // Into the scrollback first, so that a receiver that looks there
      // after a chunk finds it.
      scrollback_->append(event.bytes);
      output_.send(std::make_shared<const std::string>(std::move(event.bytes)));
    } else if (event.kind == ReaderEvent::Kind::exit_status) {
      VLOG_DEBUG(k_target, {{"code", event.code}}, "session reader: server reported exit status");
      std::lock_guard lock(mutex_);
      exit_status_ = event.code;
    } else if (event.kind == ReaderEvent::Kind::closed) {
      VLOG_DEBUG(k_target, "session reader: server signalled EOF/close");
      break;
    }
  }
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

runtime::BroadcastReceiver<OutputChunk> SshSession::subscribe_output() const { return output_.subscribe(); }

Result<void> SshSession::write(std::string_view bytes) { return channel_.write(bytes); }

Result<void> SshSession::resize(std::uint16_t cols, std::uint16_t rows) { return channel_.window_change(cols, rows); }

bool SshSession::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool SshSession::wait_closed(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return closed_; });
}

std::optional<std::uint32_t> SshSession::exit_status() const {
  std::lock_guard lock(mutex_);
  return exit_status_;
}

}  // namespace velmora::ssh
