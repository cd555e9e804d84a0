# The command areas of the program (src/commands/<area>/), each its own
# target: a slice links the kernel the slices share and never another slice,
# and the kernel links no slice. Checked when configuring, like the library
# tiers; `velmora_slice_rule_tests` shows each case on a small tree.

# Every target `target` links, directly or through others.
function(velmora_link_closure target out)
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(t MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
      set(t ${CMAKE_MATCH_1})
    endif()
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(direct ${t} LINK_LIBRARIES)
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    foreach(dep IN LISTS direct iface)
      if(dep AND NOT dep MATCHES "NOTFOUND$")
        list(APPEND todo ${dep})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_ITEM seen ${target})
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(velmora_command_kernel target)
  set_property(GLOBAL PROPERTY VELMORA_COMMAND_KERNEL ${target})
endfunction()

function(velmora_command_slice target)
  set_property(GLOBAL APPEND PROPERTY VELMORA_COMMAND_SLICES ${target})
endfunction()

function(velmora_check_command_slices)
  get_property(kernel GLOBAL PROPERTY VELMORA_COMMAND_KERNEL)
  get_property(slices GLOBAL PROPERTY VELMORA_COMMAND_SLICES)
  velmora_link_closure(${kernel} reached)
  foreach(slice IN LISTS slices)
    if(slice IN_LIST reached)
      message(FATAL_ERROR "slice rule broken: the kernel ${kernel} links the slice ${slice}")
    endif()
  endforeach()
  foreach(slice IN LISTS slices)
    velmora_link_closure(${slice} reached)
    foreach(other IN LISTS slices)
      if(other IN_LIST reached)
        message(FATAL_ERROR "slice rule broken: ${slice} links ${other}, but a slice links only the kernel "
                            "(${kernel}), never another slice")
      endif()
    endforeach()
  endforeach()
endfunction()

# Writes `file`, the header that lists the registered slices (in the order
# they were added; the kernel has no commands of its own) for the program's
# joins: each slice's velmora/commands/<area>/slice.hpp and
# VELMORA_COMMAND_SLICES(X), X(area) once per slice; and beside it
# slice_records.hpp, which includes each slice's page_records.hpp.
function(velmora_write_slice_list file)
  get_property(slices GLOBAL PROPERTY VELMORA_COMMAND_SLICES)
  set(includes "")
  set(record_includes "")
  set(areas "")
  foreach(target IN LISTS slices)
    string(REGEX REPLACE "^velmora_commands_" "" area "${target}")
    string(APPEND includes "#include \"velmora/commands/${area}/slice.hpp\"\n")
    string(APPEND record_includes "#include \"velmora/commands/${area}/page_records.hpp\"\n")
    string(APPEND areas " X(${area})")
  endforeach()
  file(CONFIGURE OUTPUT "${file}" CONTENT "#pragma once

// Written when configuring from the slices registered in src/commands
// (cmake/VelmoraSlices.cmake): do not edit.

#include <vector>

#include \"velmora/bridge/command_table.hpp\"
#include \"velmora/commands/kernel/slice_setup.hpp\"
${includes}
#define VELMORA_COMMAND_SLICES(X)${areas}

namespace velmora::commands {

// The connect road's rows of the command table, then every slice's in the
// order above.
std::vector<bridge::CommandSpec> program_command_rows();

// Registers the connect road's command bodies, then every slice's.
void register_program_commands(bridge::CommandRegistry& registry, const SliceSetup& setup);

}  // namespace velmora::commands
")
  get_filename_component(folder "${file}" DIRECTORY)
  file(CONFIGURE OUTPUT "${folder}/slice_records.hpp" CONTENT "#pragma once

// Written when configuring from the slices registered in src/commands
// (cmake/VelmoraSlices.cmake): do not edit. Each slice's <area>_page_records.

${record_includes}")
endfunction()

# Fails for a folder of `dir` (src/commands) that is neither the kernel nor a
# registered slice (velmora_commands_<folder>); the folders named in
# `ARGN` (the shared tests) are let through.
function(velmora_check_slice_folders dir)
  get_property(kernel GLOBAL PROPERTY VELMORA_COMMAND_KERNEL)
  get_property(slices GLOBAL PROPERTY VELMORA_COMMAND_SLICES)
  file(GLOB entries LIST_DIRECTORIES true RELATIVE "${dir}" "${dir}/*")
  foreach(entry IN LISTS entries)
    if(NOT IS_DIRECTORY "${dir}/${entry}" OR entry IN_LIST ARGN)
      continue()
    endif()
    set(target velmora_commands_${entry})
    if(NOT target IN_LIST slices AND NOT target STREQUAL kernel)
      message(FATAL_ERROR "slice rule broken: the folder ${entry} of ${dir} is not a registered slice "
                          "(its target ${target} calls velmora_command_slice)")
    endif()
  endforeach()
endfunction()
