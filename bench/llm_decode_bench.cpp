// Model reply decoding: throughput of each format's decoder on a 10 MB
// reply fed in 16 KiB pieces, and the time from the reply's first byte on
// the socket to the first provider event. The anchor, measured in the same
// run: the same reply framed the same way with every event parsed into a
// JSON tree and read into its record, as the decoders did for each event
// before they read text deltas in one pass (it leaves out the decoders' own
// work after reading, so it flatters the tree path a little).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "velmora/core/white_space.hpp"
#include "velmora/llm/decoders.hpp"
#include "velmora/llm/providers.hpp"
#include "velmora/llm/stages.hpp"
#include "velmora/llm/transport.hpp"
#include "velmora/runtime/runtime.hpp"
#include "wire_records.hpp"

namespace {

using velmora::llm::WireFormat;

constexpr std::size_t k_size = 10u << 20;
const std::string k_piece = "interface GigabitEthernet0/1 is up, line protocol is up \\n";
const std::string k_args = R"({\"session_id\":\"s1\",\"max_bytes\":16384})";

std::string sse(std::string_view name, std::string_view data) {
  std::string out;
  if (!name.empty()) out += "event: " + std::string(name) + "\n";
  return out + "data: " + std::string(data) + "\n\n";
}

// A recorded-style reply of about 10 MB: text deltas, one tool call, usage.
std::string reply(WireFormat format) {
  std::string out;
  switch (format) {
    case WireFormat::messages:
      out += sse("message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":100}}})");
      while (out.size() < k_size)
        out += sse("content_block_delta",
                   R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + k_piece +
                       "\"}}");
      out += sse("content_block_start",
                 R"({"index":1,"content_block":{"type":"tool_use","id":"c","name":"read_scrollback"}})");
      out += sse("content_block_delta",
                 R"({"index":1,"delta":{"type":"input_json_delta","partial_json":")" + k_args + "\"}}");
      out += sse("content_block_stop", R"({"index":1})") + sse("message_stop", "{}");
      break;
    case WireFormat::responses:
      while (out.size() < k_size)
        out += sse("response.output_text.delta", R"({"type":"response.output_text.delta","delta":")" + k_piece + "\"}");
      out += sse(
          "",
          R"({"type":"response.output_item.done","item":{"type":"function_call","call_id":"c","name":"read_scrollback","arguments":")" +
              k_args + "\"}}");
      out += sse("", R"({"type":"response.completed","response":{"usage":{"input_tokens":100,"output_tokens":7}}})");
      break;
    case WireFormat::openai_compat:
      while (out.size() < k_size) out += sse("", R"({"choices":[{"index":0,"delta":{"content":")" + k_piece + "\"}}]}");
      out += sse(
          "",
          R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c","function":{"name":"read_scrollback","arguments":")" +
              k_args + "\"}}]},\"finish_reason\":\"tool_calls\"}]}");
      out += sse("", "[DONE]");
      break;
    case WireFormat::ollama:
      while (out.size() < k_size)
        out += R"({"model":"m","message":{"role":"assistant","content":")" + k_piece + "\"},\"done\":false}\n";
      out += R"({"message":{"tool_calls":[{"function":{"name":"read_scrollback","arguments":{"session_id":"s1"}}}]},"done":true,"prompt_eval_count":100,"eval_count":7})"
             "\n";
      break;
  }
  return out;
}

void decode(benchmark::State& state, WireFormat format) {
  const std::string input = reply(format);
  constexpr std::size_t chunk = 16384;
  std::size_t items = 0;
  for (auto _ : state) {
    auto d = velmora::llm::make_decoder(format, 262144);
    for (std::size_t pos = 0; pos < input.size(); pos += chunk) {
      d->feed(std::string_view(input).substr(pos, chunk));
      while (auto item = d->pop()) items += item->has_value();
    }
    d->finish();
    while (auto item = d->pop()) items += item->has_value();
  }
  benchmark::DoNotOptimize(items);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// The tree path for one event's JSON: parsed, then read into its record.
std::size_t tree_read(WireFormat format, const std::string& name, std::string_view data) {
  namespace wire = velmora::llm::wire;
  switch (format) {
    case WireFormat::messages:
      if (name == "content_block_delta") return wire::read_text<wire::AnthropicContentBlockDelta>(data).has_value();
      if (name == "content_block_start") return wire::read_text<wire::AnthropicContentBlockStart>(data).has_value();
      if (name == "content_block_stop") return wire::read_text<wire::AnthropicContentBlockStop>(data).has_value();
      if (name == "message_start") return wire::read_text<wire::AnthropicMessageStart>(data).has_value();
      return 0;
    case WireFormat::responses: return data == "[DONE]" ? 0 : wire::read_text<wire::RespEvent>(data).has_value();
    case WireFormat::openai_compat: {
      const auto trimmed = velmora::core::trim_white_space(data);
      return trimmed.empty() || trimmed == "[DONE]" ? 0 : wire::read_text<wire::CompatChunk>(trimmed).has_value();
    }
    case WireFormat::ollama: return wire::read_text<wire::OllamaChunk>(data).has_value();
  }
  return 0;
}

std::size_t decode_tree_path(WireFormat format, const std::string& input) {
  constexpr std::size_t chunk = 16384;
  std::size_t read = 0;
  if (format == WireFormat::ollama) {
    velmora::llm::NdjsonSplitter lines;
    std::vector<velmora::llm::NdjsonItem> out;
    for (std::size_t pos = 0; pos < input.size(); pos += chunk) {
      out.clear();
      lines.feed(std::string_view(input).substr(pos, chunk), out);
      for (const auto& item : out) {
        if (const auto* line = std::get_if<std::string>(&item)) read += tree_read(format, {}, *line);
      }
    }
    return read;
  }
  velmora::llm::SseDecoder sse;
  std::vector<velmora::llm::SseEvent> events;
  for (std::size_t pos = 0; pos < input.size(); pos += chunk) {
    events.clear();
    (void)sse.feed(std::string_view(input).substr(pos, chunk), events);
    for (const auto& e : events) read += tree_read(format, e.name, e.data);
  }
  return read;
}

std::size_t decode_now(WireFormat format, const std::string& input) {
  constexpr std::size_t chunk = 16384;
  std::size_t items = 0;
  auto d = velmora::llm::make_decoder(format, 262144);
  for (std::size_t pos = 0; pos < input.size(); pos += chunk) {
    d->feed(std::string_view(input).substr(pos, chunk));
    while (auto item = d->pop()) items += item->has_value();
  }
  d->finish();
  while (auto item = d->pop()) items += item->has_value();
  return items;
}

void decode_tree(benchmark::State& state, WireFormat format) {
  const std::string input = reply(format);
  std::size_t read = 0;
  for (auto _ : state) read += decode_tree_path(format, input);
  benchmark::DoNotOptimize(read);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

BENCHMARK_CAPTURE(decode, messages_sse, WireFormat::messages)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, responses_sse, WireFormat::responses)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, openai_compat_sse, WireFormat::openai_compat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, ollama_ndjson, WireFormat::ollama)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_tree, messages_sse, WireFormat::messages)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_tree, responses_sse, WireFormat::responses)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_tree, openai_compat_sse, WireFormat::openai_compat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_tree, ollama_ndjson, WireFormat::ollama)->Unit(benchmark::kMillisecond);

double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Both paths in turn, so that a change in the machine's load hits both alike;
// wall clock and this thread's CPU time, which a loaded machine disturbs less.
void print_figures() {
  const std::pair<const char*, WireFormat> formats[] = {{"messages (SSE)", WireFormat::messages},
                                                        {"responses (SSE)", WireFormat::responses},
                                                        {"chat completions (SSE)", WireFormat::openai_compat},
                                                        {"ollama (NDJSON)", WireFormat::ollama}};
  for (const auto& [label, format] : formats) {
    const std::string input = reply(format);
    std::vector<double> tree_wall, now_wall, tree_cpu, now_cpu;
    std::size_t sink = 0;
    for (int run = 0; run < 7; ++run) {
      auto wall = std::chrono::steady_clock::now();
      double cpu = thread_cpu_seconds();
      sink += decode_tree_path(format, input);
      tree_wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count());
      tree_cpu.push_back(thread_cpu_seconds() - cpu);
      wall = std::chrono::steady_clock::now();
      cpu = thread_cpu_seconds();
      sink += decode_now(format, input);
      now_wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count());
      now_cpu.push_back(thread_cpu_seconds() - cpu);
    }
    benchmark::DoNotOptimize(sink);
    const double mb = static_cast<double>(input.size()) / 1e6;
    for (const auto& [clock, tree, now] :
         {std::tuple{"wall clock", tree_wall, now_wall}, std::tuple{"thread CPU time", tree_cpu, now_cpu}}) {
      const double before = mb / median(tree);
      const double after = mb / median(now);
      std::printf(
          "model stream decoder, %s, 10 MB in 16 KiB pieces (%s, median of 7 in turn): "
          "tree per event %.0f MB/s, decoder %.0f MB/s, ratio %.2fx\n",
          label, clock, before, after, after / before);
    }
  }
}

// Answers each request with a chunked head and one text event; records when
// the reply was written.
class FirstEventServer {
 public:
  FirstEventServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~FirstEventServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::chrono::steady_clock::time_point sent_at() const { return sent_at_.load(); }

 private:
  void run() {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string event = "data: {\"choices\":[{\"delta\":{\"content\":\"up\"}}]}\n\n";
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", event.size());
    const std::string body = std::string(size) + event + "\r\n";
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string request;
      char buffer[65536];
      while (request.find("\r\n\r\n") == std::string::npos ||
             request.size() < request.find("\r\n\r\n") + 4 + body_length(request)) {
        const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      sent_at_ = std::chrono::steady_clock::now();
      (void)::send(c, (head + body).data(), head.size() + body.size(), MSG_NOSIGNAL);
      pollfd q{c, POLLIN, 0};
      (void)::poll(&q, 1, 2000);  // until the client hangs up
      ::close(c);
    }
  }
  static std::size_t body_length(const std::string& request) {
    const auto at = request.find("Content-Length: ");
    return at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::chrono::steady_clock::time_point> sent_at_{};
  std::thread thread_;
};

void first_event_latency(benchmark::State& state) {
  FirstEventServer server;
  auto provider = velmora::llm::make_openai_compat_provider({server.url(), std::nullopt, 32768,
                                                             velmora::llm::build_provider_client(false, std::nullopt)});
  for (auto _ : state) {
    const auto got = velmora::runtime::block_on([&]() -> boost::asio::awaitable<std::chrono::steady_clock::time_point> {
      velmora::llm::TurnRequest request;
      request.model = "endpoint:lab/m";
      request.messages.push_back(velmora::llm::UserMessage{"show interfaces"});
      auto opened = co_await provider->stream(std::move(request));
      if (opened) (void)co_await (*opened)->next();
      co_return std::chrono::steady_clock::now();
    }());
    state.SetIterationTime(std::chrono::duration<double>(got - server.sent_at()).count());
  }
}
BENCHMARK(first_event_latency)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_figures();
  return 0;
}
