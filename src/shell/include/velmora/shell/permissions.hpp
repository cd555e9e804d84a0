#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {

// What the page may call of the framework's own commands ("plugin:<family>|<command>").
class FrameworkAcl {
 public:
  enum class Verdict { allowed, not_allowed, not_found };

  struct Decision {
    Verdict verdict;
    std::optional<int> scope;  // handed to the command when allowed
    std::string error;         // the rejection text otherwise
  };

  // `window` is the calling window's label; `local` says the page is the
  // application's own (never a remote origin).
  Decision check(std::string_view key, std::string_view window, bool local) const;

  // The opener's URL scope (scope 1): "*" matches any run of characters.
  static bool opener_allows(std::string_view url);

  // The granted command keys, sorted.
  std::vector<std::string> granted() const;

  static FrameworkAcl built_in();

 private:
  std::set<std::string, std::less<>> known_;
  std::map<std::string, std::optional<int>, std::less<>> granted_;
};

// Whether `text` matches `pattern`, where "*" stands for any run of characters.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace velmora::shell
