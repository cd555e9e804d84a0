/*
 * Gives the page-path configuration one labelled entry, the runtime folder known to the
 * single-instance code.
 */
#include "velmora/app/start_states.hpp"
#include "velmora/config/page_paths.hpp"
#include "velmora/shell/single_instance.hpp"

namespace velmora::app {

void set_program_own_folders() { config::set_own_folders_above({{"runtime folder", shell::instance_folder_path}}); }

}  // namespace velmora::app
