#pragma once

// What a slice's registration may take from the program's start-up.

#include <memory>

namespace velmora::bridge {
class CommandRegistry;
}
namespace velmora::config {
class FolderOpener;
}
namespace velmora::runtime {
class BlockingPool;
}

namespace velmora::commands {

struct SliceSetup {
  runtime::BlockingPool& pool;
  std::shared_ptr<config::FolderOpener> folder_opener;
};

}  // namespace velmora::commands
