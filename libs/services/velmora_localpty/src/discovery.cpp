/*
 * Turns a shells file, $SHELL, PATH and wsl.exe into one ordered list of programs to offer, by way
 * of discover_shells(). Names come from the shells file and $SHELL, but the path reported for each
 * comes from find_on_path(), so a listed shell that PATH does not reach is dropped. Versions and
 * the WSL list both go through run_for_output(), which starts a child, drains its two streams and
 * kills it at a deadline. No state is kept between calls. Probes run one after another on the
 * calling thread, so their time limits add up.
 */
#include "velmora/localpty/discovery.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "velmora/core/unique_fd.hpp"
#include "velmora/core/utf8.hpp"
#include "velmora/core/white_space.hpp"

extern char** environ;

namespace velmora::localpty {
namespace {

// Shells known to answer "--version" with one line and exit; any other shell
// would read a script named "--version" or start interactively.
constexpr std::array<std::string_view, 8> k_versioned_shells = {"bash", "rbash", "zsh", "fish",
                                                                "tcsh", "pwsh",  "nu",  "xonsh"};

// stat() follows symbolic links, so a link to a shell counts. The regular-file test is needed
// because directories usually carry the execute bit too and would pass access() alone.
bool is_executable_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> first_line(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    // With no newline left, `end` is npos and substr() takes the whole rest, so an unterminated
    // last line still counts. For "\n  fish 3 \nmore" the first pass finds an empty line and the
    // second returns "fish 3".
    auto line = core::trim_white_space(text.substr(0, end));
    if (!line.empty()) return std::string(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// Shell file names in the order /etc/shells and then $SHELL name them,
// each once, and only those whose listed path exists.
std::vector<std::string> listed_shell_names(const DiscoveryInputs& inputs) {
  std::vector<std::string> names;
  auto add = [&](std::string_view listed) {
    listed = core::trim_white_space(listed);
    // A line must be an absolute path to a working executable here, although only its file name is
    // kept: /bin/bash and /usr/bin/bash both give "bash" and make one entry.
    if (listed.empty() || listed.front() != '/' || !is_executable_file(std::string(listed))) return;
    auto name = std::filesystem::path(listed).filename().string();
    if (!name.empty() && std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
  };
  // A shells file that cannot be opened makes the first getline() fail, which leaves $SHELL as the
  // only source.
  std::ifstream file(inputs.shells_file);
  for (std::string line; std::getline(file, line);) {
    // Cuts comments before the path is tested, so "/bin/zsh # main" still yields "zsh" and a pure
    // comment line becomes empty and is skipped by add().
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    add(line);
  }
  if (inputs.shell_env) add(*inputs.shell_env);
  return names;
}

}  // namespace

DiscoveryInputs DiscoveryInputs::from_environment() {
  DiscoveryInputs inputs;
  // getenv() returns null for an unset variable, which stays nullopt here. Without a PATH the bare
  // names that discovery looks up all fail, so its result is empty.
  if (const char* shell = std::getenv("SHELL")) inputs.shell_env = shell;
  if (const char* path = std::getenv("PATH")) inputs.path_env = path;
  return inputs;
}

std::optional<std::string> find_on_path(std::string_view name, const std::optional<std::string>& path_env) {
  if (name.empty()) return std::nullopt;
  // An absolute name is checked without looking at `path_env`; LocalPtySession::open() relies on
  // this when it passes nullopt for an executable the caller has already resolved.
  if (name.front() == '/') {
    std::string path(name);
    return is_executable_file(path) ? std::optional(path) : std::nullopt;
  }
  if (name.find('/') != std::string_view::npos || !path_env) return std::nullopt;
  std::string_view rest = *path_env;
  while (true) {
    const auto colon = rest.find(':');
    const auto entry = rest.substr(0, colon);
    // An empty entry conventionally means the working folder, so it is skipped along with relative
    // ones. With "bin::/usr/bin" and "zsh", the first two entries are passed over and only
    // /usr/bin/zsh is tested.
    if (!entry.empty() && entry.front() == '/') {
      auto candidate = (std::filesystem::path(entry) / name).string();
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

namespace {

struct RunOutput {
  std::string out;
  std::string err;
};

// What the program prints when run with `args`, each stream up to 64 KiB;
// nothing when it cannot start or has not ended within `deadline_ms` (then it
// is killed).
std::optional<RunOutput> run_for_output(const std::string& path, const std::vector<std::string>& args, int deadline_ms) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies that dup2 places on 1
  // and 2 do not carry the flag and survive the exec.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
  core::UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::nullopt;
  core::UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null, so a program that reads input meets its end at once instead of
  // waiting on the service's own input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  std::vector<std::string> owned{path};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into `owned`, so they are taken only after its last insertion; a later
  // reallocation would leave them dangling.
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must go before reading starts. While one stays open here, its stream
  // never reports an end and the loop would run to the deadline.
  out_write.reset();
  err_write.reset();
  if (rc != 0) return std::nullopt;

  // Both streams are drained while waiting so a chatty probe never blocks on
  // a full pipe.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
  std::string out, err;
  int status = 0;
  bool exited = false;
  while (true) {
    std::array<pollfd, 2> fds{};
    nfds_t count = 0;
    if (out_read) fds[count++] = {out_read.get(), POLLIN, 0};
    if (err_read) fds[count++] = {err_read.get(), POLLIN, 0};
    // The exit is polled rather than waited for, so the streams keep moving. An error other than
    // EINTR means there is no child left to wait for, which counts as exited.
    if (!exited) {
      const pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid || (w < 0 && errno != EINTR)) exited = true;
    }
    // Both the exit and the end of both streams are required, since output may still sit in a pipe
    // after the exit. If a background child holds a pipe open, the deadline ends the loop and the
    // text gathered so far is still returned.
    if (exited && count == 0) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // Waits are cut into slices of at most 20 ms so that an exit without output is noticed soon:
    // with 3000 ms left it waits 20, with 7 left it waits 7.
    const int wait_ms = static_cast<int>(std::min<long long>(left.count(), 20));
    // The program may close both streams and run on; there is then nothing to poll, only its exit
    // to await.
    if (count == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      continue;
    }
    if (::poll(fds.data(), count, wait_ms) < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      auto& sink = fds[i].fd == out_read.get() ? out : err;
      // The limit is tested before the append, so a stream holding 65535 bytes can still take one
      // full read of 4096. Past the limit, bytes are read and dropped, which keeps the pipe from
      // filling.
      if (n > 0 && sink.size() < 65536) sink.append(buf, static_cast<std::size_t>(n));
      if (n <= 0) (fds[i].fd == out_read.get() ? out_read : err_read).reset();
    }
  }
  if (!exited) {
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait collects the child and leaves no zombie
    // behind. Whatever it printed is discarded.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return std::nullopt;
  }
  return RunOutput{std::move(out), std::move(err)};
}

// The distributions WSL knows of, when wsl.exe is on PATH and answers.
std::vector<ShellInfo> wsl_shells(const DiscoveryInputs& inputs) {
  auto wsl = find_on_path("wsl.exe", inputs.path_env);
  if (!wsl) return {};
  auto listed = run_for_output(*wsl, {"-l", "-q"}, 3000);
  if (!listed) return {};
  return collect_shell_entries(decode_wsl_list(listed->out), *wsl);
}

}  // namespace

std::optional<std::string> probe_version(const std::string& path, const std::string& arg, int deadline_ms) {
  auto ran = run_for_output(path, {arg}, deadline_ms);
  if (!ran) return std::nullopt;
  // Output that is not valid UTF-8 is treated as absent, and standard error is consulted only if
  // what remains is blank. The exit status plays no part: a program that fails but prints a line
  // still gets that line as its version.
  std::string text = core::is_valid_utf8(ran->out) ? ran->out : std::string();
  if (core::trim_white_space(text).empty() && core::is_valid_utf8(ran->err)) text += ran->err;
  return first_line(text);
}

std::string decode_wsl_list(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() / 2 + 2);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    // Stepping by two reads the low byte of each pair. Values from 0x80 up need two UTF-8 bytes:
    // E9 00 gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9, the letter é.
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      text.push_back(static_cast<char>(c));
    } else {
      text.push_back(static_cast<char>(0xC0 | (c >> 6)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return text;
}

std::vector<ShellInfo> collect_shell_entries(std::string_view distribution_list, const std::string& wsl_path) {
  std::vector<ShellInfo> out;
  while (!distribution_list.empty()) {
    const auto end = distribution_list.find('\n');
    auto line = distribution_list.substr(0, end);
    // The rest is advanced before any `continue` below; a skipped line would otherwise be read
    // again forever.
    distribution_list = end == std::string_view::npos ? std::string_view() : distribution_list.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string name(core::trim_white_space(line));
    if (name.empty()) continue;
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "docker-desktop" || lower == "docker-desktop-data") continue;
    // Only the id is lowered and hyphenated. "My Distro" becomes the id "wsl-my-distro", while the
    // label and the -d argument keep the name as WSL spelled it, because wsl.exe has to recognise
    // it.
    std::string id = "wsl-" + lower;
    std::replace(id.begin(), id.end(), ' ', '-');
    out.push_back({std::move(id), name + " (WSL)", wsl_path, "wsl.exe", {"-d", name}, "wsl", std::nullopt, false});
  }
  return out;
}

std::vector<ShellInfo> discover_shells(const DiscoveryInputs& inputs) {
  std::vector<ShellInfo> shells;
  std::string default_name;
  if (inputs.shell_env) {
    auto name = std::filesystem::path(*inputs.shell_env).filename().string();
    // $SHELL becomes the default only if its file name is also found on PATH, since that lookup
    // supplies the path of each entry.
    if (find_on_path(name, inputs.path_env)) default_name = name;
  }
  for (auto& name : listed_shell_names(inputs)) {
    auto path = find_on_path(name, inputs.path_env);
    if (!path) continue;
    ShellInfo info{.id = name,
                   .label = name,
                   .path = *path,
                   .program = name,
                   .args = {},
                   .kind = "shell",
                   .version = std::nullopt,
                   .is_default = false};
    // A shell outside the known list, such as dash, is still offered, only without a version.
    if (inputs.probe_versions && std::ranges::find(k_versioned_shells, name) != k_versioned_shells.end())
      info.version = probe_version(*path, "--version");
    shells.push_back(std::move(info));
  }
  // The fallback and the flags are settled before python3 and the WSL entries are appended, so
  // neither kind can become the default.
  if (default_name.empty() && !shells.empty()) default_name = shells.front().program;
  for (auto& shell : shells) shell.is_default = shell.program == default_name;
  if (auto python = find_on_path("python3", inputs.path_env)) {
    shells.push_back(ShellInfo{.id = "python",
                               .label = "Python",
                               .path = *python,
                               .program = "python3",
                               .args = {},
                               .kind = "repl",
                               .version = inputs.probe_versions ? probe_version(*python, "--version") : std::nullopt,
                               .is_default = false});
  }
  if (inputs.list_wsl) {
    auto wsl = wsl_shells(inputs);
    shells.insert(shells.end(), std::make_move_iterator(wsl.begin()), std::make_move_iterator(wsl.end()));
  }
  return shells;
}

}  // namespace velmora::localpty
