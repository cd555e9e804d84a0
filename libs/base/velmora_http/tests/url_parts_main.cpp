// Prints what the URL reader makes of each file named on the command line,
// one tab-separated line per file: the file, "ok" or "refused", then the
// scheme, host, port (empty when default) and path of what it read.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "velmora/http/url.hpp"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto url = velmora::http::parse_url(text);
    if (!url) {
      std::printf("%s\trefused\n", argv[i]);
      continue;
    }
    const std::string port = url->port ? std::to_string(*url->port) : std::string();
    std::printf("%s\tok\t%s\t%s\t%s\t%s\n", argv[i], std::string(url->scheme()).c_str(), url->host.c_str(),
                port.c_str(), url->path.c_str());
  }
  return 0;
}
