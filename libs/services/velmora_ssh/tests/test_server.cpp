// A small SSH server for what OpenSSH's sshd will not do: keyboard-interactive
// rounds and prompts beyond any sane count, control characters in prompts,
// disconnect messages with arbitrary texts and a malformed key-exchange offer.
// Serves connections one at a time on
// 127.0.0.1 until killed; prints "ready" once it listens and writes what it
// saw to the log file, one line per event.
//
//   test_server --port P --host-key FILE --log FILE --mode kbi --rounds 16 --prompts 1 --accept
//   test_server --port P --mode disconnect --code 11 --text 'bye\x1b[31m'   (raw, before key exchange)
//   test_server --port P --mode bad-kexinit                                  (raw)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Options {
  int port = 0;
  std::string host_key;
  std::string log_path;
  std::string mode = "kbi";
  int rounds = 1;
  int prompts = 1;
  bool accept = false;
  int code = 11;
  std::string text;
  std::string prompt_text = "Password: ";
  std::string instruction;
  std::string name;
};

void log_line(const Options& o, const std::string& line) {
  if (o.log_path.empty()) return;
  std::ofstream(o.log_path, std::ios::app) << line << "\n";
}

// "\xNN" escapes in arguments become bytes, so tests can pass control bytes.
std::string unescape(const std::string& in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\\' && i + 3 < in.size() + 0 && in[i + 1] == 'x') {
      out.push_back(static_cast<char>(std::strtol(in.substr(i + 2, 2).c_str(), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// ---- raw modes: the plain-text part of the protocol, written by hand ----

void put_u32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xff));
}
void put_string(std::string& out, const std::string& s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out += s;
}

// One unencrypted binary packet (block size 8, at least 4 bytes padding).
std::string packet(const std::string& payload) {
  std::size_t padding = 8 - ((payload.size() + 5) % 8);
  if (padding < 4) padding += 8;
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(payload.size() + padding + 1));
  out.push_back(static_cast<char>(padding));
  out += payload;
  out.append(padding, '\0');
  return out;
}

void serve_raw(const Options& o, int client) {
  // Like most servers, answer once the client has introduced itself.
  char buf[4096];
  [[maybe_unused]] auto got = ::recv(client, buf, sizeof buf, 0);
  std::string out = "SSH-2.0-VelmoraTestServer\r\n";
  if (o.mode == "disconnect") {
    std::string payload(1, '\x01');
    put_u32(payload, static_cast<std::uint32_t>(o.code));
    put_string(payload, o.text);
    put_string(payload, "en");
    out += packet(payload);
  } else {
    // A key-exchange offer whose names are not ASCII.
    std::string payload(1, '\x14');
    payload.append(16, '\x42');
    put_string(payload, "curve25519-sha256\xff\xfe");
    put_string(payload, "ssh-ed25519\xc3");
    for (int i = 0; i < 2; ++i) put_string(payload, "aes128-ctr\xff");
    for (int i = 0; i < 2; ++i) put_string(payload, "hmac-sha2-256\xff");
    for (int i = 0; i < 2; ++i) put_string(payload, "none");
    for (int i = 0; i < 2; ++i) put_string(payload, "");
    payload.push_back('\0');
    put_u32(payload, 0);
    out += packet(payload);
  }
  [[maybe_unused]] auto n = ::send(client, out.data(), out.size(), MSG_NOSIGNAL);
  // Give the client time to read before the socket closes.
  for (int i = 0; i < 20 && ::recv(client, buf, sizeof buf, 0) > 0; ++i) {}
  ::close(client);
}

int run_raw(const Options& o) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(o.port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    const int client = ::accept(fd, nullptr, nullptr);
    if (client >= 0) serve_raw(o, client);
  }
}

// ---- libssh modes ----

void kbi_round(const Options& o, ssh_message msg) {
  std::vector<std::string> texts;
  std::vector<const char*> prompts;
  std::vector<char> echo;
  for (int i = 0; i < o.prompts; ++i) texts.push_back(o.prompt_text + std::to_string(i + 1));
  for (int i = 0; i < o.prompts; ++i) {
    prompts.push_back(texts[static_cast<std::size_t>(i)].c_str());
    echo.push_back(static_cast<char>(i % 2));
  }
  ssh_message_auth_interactive_request(msg, o.name.c_str(), o.instruction.c_str(), static_cast<unsigned>(o.prompts),
                                       prompts.data(), echo.data());
}

// Keyboard-interactive: `rounds` requests, then success (--accept) or failure.
void serve_kbi(const Options& o, ssh_session session) {
  int rounds = 0;
  for (;;) {
    ssh_message msg = ssh_message_get(session);
    if (msg == nullptr) {
      log_line(o, "closed after " + std::to_string(rounds) + " rounds");
      return;
    }
    if (ssh_message_type(msg) == SSH_REQUEST_AUTH && ssh_message_subtype(msg) == SSH_AUTH_METHOD_INTERACTIVE) {
      if (ssh_message_auth_kbdint_is_response(msg)) {
        ++rounds;
        std::string answers;
        const int n = ssh_userauth_kbdint_getnanswers(session);
        for (int i = 0; i < n; ++i) {
          if (i > 0) answers += "|";
          answers += ssh_userauth_kbdint_getanswer(session, static_cast<unsigned>(i));
        }
        log_line(o, "round " + std::to_string(rounds) + " answers " + answers);
      }
      if (rounds < o.rounds) {
        kbi_round(o, msg);
      } else if (o.accept) {
        ssh_message_auth_reply_success(msg, 0);
        log_line(o, "accepted");
      } else {
        ssh_message_reply_default(msg);
        log_line(o, "refused");
      }
    } else {
      ssh_message_auth_set_methods(msg, SSH_AUTH_METHOD_INTERACTIVE | SSH_AUTH_METHOD_PASSWORD);
      ssh_message_reply_default(msg);
    }
    ssh_message_free(msg);
  }
}

int run_libssh(const Options& o) {
  ssh_bind bind = ssh_bind_new();
  const unsigned port = static_cast<unsigned>(o.port);
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDPORT, &port);
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY, o.host_key.c_str());
  if (ssh_bind_listen(bind) != SSH_OK) {
    std::fprintf(stderr, "listen: %s\n", ssh_get_error(bind));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    ssh_session session = ssh_new();
    if (ssh_bind_accept(bind, session) == SSH_OK && ssh_handle_key_exchange(session) == SSH_OK) {
      serve_kbi(o, session);
    }
    ssh_disconnect(session);
    ssh_free(session);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::string value = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--accept") {
      o.accept = true;
      continue;
    }
    ++i;
    if (arg == "--port") o.port = std::atoi(value.c_str());
    else if (arg == "--host-key") o.host_key = value;
    else if (arg == "--log") o.log_path = value;
    else if (arg == "--mode") o.mode = value;
    else if (arg == "--rounds") o.rounds = std::atoi(value.c_str());
    else if (arg == "--prompts") o.prompts = std::atoi(value.c_str());
    else if (arg == "--code") o.code = std::atoi(value.c_str());
    else if (arg == "--text") o.text = unescape(value);
    else if (arg == "--prompt-text") o.prompt_text = unescape(value);
    else if (arg == "--instruction") o.instruction = unescape(value);
    else if (arg == "--name") o.name = unescape(value);
  }
  if (o.mode == "disconnect" || o.mode == "bad-kexinit") return run_raw(o);
  return run_libssh(o);
}
