// The program as a whole: how long from process start until the page's first
// command is answered (velmora --serve, the page's own path: page shell,
// script, socket, call), and how much memory the idle program with its window
// holds (under Xvfb, the program plus its web processes).
//
// The executable is found beside this build's benchmarks (../src/app/velmora) or
// named by VELMORA_BIN.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

// Without the variable, the path climbs two levels from the running benchmark: /b/bench/x gives
// /b, and then /b/src/app/velmora. Nothing here checks that the file exists.
fs::path velmora_binary() {
  if (const char* bin = std::getenv("VELMORA_BIN")) return bin;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "app" / "velmora";
}

// A running process together with the read end of its output pipe. The pid doubles as the process
// group id, and stop() must be called to end the group, reap the child and close the pipe.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
};

// Starts `argv` with a fresh set of user folders; its standard output is read back.
Child start(const std::vector<std::string>& argv, const fs::path& home, const std::vector<std::string>& extra_env) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& [k, v] : std::map<std::string, fs::path>{{"HOME", home},
                                                            {"XDG_RUNTIME_DIR", home / "run"},
                                                            {"XDG_CONFIG_HOME", home / "config"},
                                                            {"XDG_DATA_HOME", home / "data"}}) {
    env.push_back(k + "=" + v.string());
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> cargv, cenv;
  // These arrays only borrow the strings' storage, so `argv` and `env` must not change between
  // here and the spawn. Each array ends with a null pointer, as exec requires.
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  // Its own process group, so that stopping it reaches every process it started.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means the child's own pid becomes its group id, which is what lets stop() signal
  // `-child.pid`.
  posix_spawnattr_setpgroup(&attr, 0);
  Child child;
  // A name without a slash, such as xvfb-run, is looked up in PATH, while a full path is used as
  // it is. Failure comes back as a nonzero return value.
  if (posix_spawnp(&child.pid, cargv[0], &actions, &attr, cargv.data(), cenv.data()) != 0) std::abort();
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // The parent's write end is closed by now; if it were still open, a read would never see end of
  // file after the child exits. The stream takes over the descriptor, so fclose() releases both.
  child.out = ::fdopen(fds[0], "r");
  return child;
}

void stop(Child& child) {
  ::kill(-child.pid, SIGTERM);
  int status = 0;
  // Polls for up to 200 × 25 ms = 5 s, so that a program that shuts down in order is not killed.
  for (int i = 0; i < 200 && ::waitpid(child.pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // Zero means the child is still running. If the loop already reaped it, this call returns -1 and
  // the kill is skipped.
  if (::waitpid(child.pid, &status, WNOHANG) == 0) {
    ::kill(-child.pid, SIGKILL);
    ::waitpid(child.pid, &status, 0);
  }
  if (child.out != nullptr) std::fclose(child.out);
}

fs::path fresh_home() {
  std::string pattern = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so `pattern` holds the real path
  // afterwards. The caller removes the folder.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  fs::create_directories(fs::path(pattern) / "run");
  fs::permissions(fs::path(pattern) / "run", fs::perms::owner_all);
  return pattern;
}

// Fetches one target over a connection of its own, which closes on return. The calls block, so
// `io` is never run, and a network error throws.
std::string get(asio::io_context& io, const std::string& port, const std::string& target) {
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))});
  http::request<http::empty_body> req(http::verb::get, target, 11);
  req.set(http::field::host, "127.0.0.1:" + port);
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res);
  return res.body();
}

void BM_ServeStartToFirstCommand(benchmark::State& state) {
  const auto bin = velmora_binary();
  for (auto _ : state) {
    const auto home = fresh_home();
    const auto begin = std::chrono::steady_clock::now();
    // Port 0 lets the system pick a free port, so the real one has to be read from the printed
    // line. The home folder is made before the clock starts and is not timed.
    Child child = start({bin.string(), "--serve", "--port", "0"}, home, {});
    char line[512] = {};
    if (std::fgets(line, sizeof line, child.out) == nullptr) {
      state.SkipWithError("velmora printed no address");
      stop(child);
      break;
    }
    const std::string url(line);
    const auto port = url.substr(17, url.find('/', 17) - 17);
    // Skips the 7 characters of "#token=" and takes exactly 64, which leaves out the line's
    // newline.
    const auto token = url.substr(url.find("#token=") + 7, 64);
    asio::io_context io;
    // What the page does first: the shell, its script, the socket, a call.
    const auto shell = get(io, port, "/");
    // Finds the first src attribute in the page; the 5 added below skips `src="`, and the target
    // runs up to the closing quote.
    const auto src = shell.find("src=\"");
    get(io, port, shell.substr(src + 5, shell.find('"', src + 5) - src - 5));
    websocket::stream<asio::ip::tcp::socket> ws(io);
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))});
    ws.handshake("127.0.0.1:" + port, "/ipc?token=" + token);
    ws.write(asio::buffer(std::string(R"({"id":1,"cmd":"network_state","args":{}})")));
    beast::flat_buffer reply;
    ws.read(reply);
    const auto end = std::chrono::steady_clock::now();
    // The benchmark uses manual time, so each iteration must report its own span. Closing the
    // socket, stopping the program and deleting its home come later and are not counted.
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    beast::error_code ignored;
    ws.close(websocket::close_code::normal, ignored);
    stop(child);
    fs::remove_all(home);
  }
}
BENCHMARK(BM_ServeStartToFirstCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Resident memory (kB) of `pid` and of every process below it, by command name.
std::map<std::string, long> resident_tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  std::map<pid_t, long> rss;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto pid_text = entry.path().filename().string();
    // Only the all-digit entries of /proc are processes.
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ended since the listing gives no lines here and so adds nothing to the
    // result.
    std::ifstream status(entry.path() / "status");
    std::string key;
    const pid_t pid = std::stoi(pid_text);
    for (std::string l; std::getline(status, l);) {
      std::istringstream in(l);
      in >> key;
      if (key == "Name:") in >> name[pid];
      if (key == "PPid:") in >> parent[pid];
      if (key == "VmRSS:") in >> rss[pid];
    }
  }
  std::map<std::string, long> out;
  for (const auto& [pid, kb] : rss) {
    // Climbs from each process towards init until it meets `root`: with root 100, process 130
    // under 120 under 100 is counted. An unknown parent becomes 0 and ends the climb.
    for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == root) {
        // Processes with the same name are added together, and memory they share counts once for
        // each of them.
        out[name[pid]] += kb;
        break;
      }
    }
  }
  return out;
}

void BM_IdleWindowResidentMemory(benchmark::State& state) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) {
    state.SkipWithError("xvfb-run is not installed");
    return;
  }
  const auto bin = velmora_binary();
  for (auto _ : state) {
    const auto home = fresh_home();
    // The web process sandbox cannot run as root under Xvfb (measurement only).
    Child child = start({"xvfb-run", "-a", bin.string()}, home, {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1"});
    // Let the window and the page come up and settle.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    // The root is the xvfb-run wrapper, so the tree also holds the wrapper and the X server; the
    // name checks below leave them out.
    const auto tree = resident_tree(child.pid);
    long program = 0, web = 0;
    for (const auto& [name, kb] : tree) {
      if (name.starts_with("velmora")) program += kb;
      // Linux cuts the name in /proc status to 15 characters, so a prefix is compared rather than
      // a full process name.
      if (name.starts_with("WebKit")) web += kb;
    }
    state.counters["velmora_kB"] = static_cast<double>(program);
    state.counters["web_processes_kB"] = static_cast<double>(web);
    state.counters["total_kB"] = static_cast<double>(program + web);
    stop(child);
    fs::remove_all(home);
  }
}
// The counters are the result here, as the time is mostly the fixed 8 s wait. Each iteration would
// overwrite them, so there is just one.
BENCHMARK(BM_IdleWindowResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
