# The slice rule against a small program tree: the tree as it is configures,
# and each broken link stops the configuration with the rule's message.
# cmake -DWORK=<scratch folder> -DGENERATOR=<generator> -DC_COMPILER=<cc> -P slice_rule_test.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/rule_case.cmake")
set(fixture "${CMAKE_CURRENT_LIST_DIR}/slice_fixture")
set(module "${CMAKE_CURRENT_LIST_DIR}/../VelmoraSlices.cmake")

# name | links added to the tree | folders added | expected text ("" = configures)
set(cases
  "as_built|||"
  "slice_links_slice|velmora_commands_files>velmora_commands_api>PRIVATE||slice rule broken: velmora_commands_files links velmora_commands_api, but a slice links only the kernel (velmora_commands_kernel), never another slice"
  "slice_reaches_slice_through_a_library|velmora_fixture_helper>velmora_commands_pcap>INTERFACE||slice rule broken: velmora_commands_files links velmora_commands_pcap"
  "kernel_links_slice|velmora_commands_kernel>velmora_commands_api>PUBLIC||slice rule broken: the kernel velmora_commands_kernel links the slice velmora_commands_api"
  "folder_not_a_slice||shared|slice rule broken: the folder shared of ${WORK}/build/commands is not a registered slice")

set(tree "${WORK}/tree")
file(REMOVE_RECURSE "${WORK}")
file(COPY "${fixture}/" DESTINATION "${tree}")
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 links)
  list(GET parts 2 folders)
  list(GET parts 3 expected)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${tree}" -B "${WORK}/build" -G "${GENERATOR}"
            "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DVELMORA_SLICES_MODULE=${module}"
            "-DVELMORA_SLICE_CASE_LINKS=${links}" "-DVELMORA_SLICE_CASE_FOLDERS=${folders}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  velmora_check_rule_case("${name}" "${rc}" "${err}" "${expected}")
endforeach()
file(REMOVE_RECURSE "${WORK}")

if(failures)
  string(REPLACE ";" "\n" text "${failures}")
  message(FATAL_ERROR "${text}")
endif()
