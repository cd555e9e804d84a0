# The tier rule against a small library tree: the tree as it is configures,
# and each broken link (or a folder outside the tiers) stops the
# configuration with the rule's message.
# cmake -DWORK=<scratch folder> -DGENERATOR=<generator> -DC_COMPILER=<cc> -P tier_rule_test.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/rule_case.cmake")
set(fixture "${CMAKE_CURRENT_LIST_DIR}/tier_fixture")
set(module "${CMAKE_CURRENT_LIST_DIR}/../VelmoraTiers.cmake")

# name | links added to the tree | extra folder under libs/ | expected text ("" = configures)
set(cases
  "as_built|||"
  "base_links_domain|velmora_json>velmora_inventory>PRIVATE||tier rule broken: velmora_json (base) links velmora_inventory (domain)"
  "domain_links_services|velmora_session>velmora_console>PUBLIC||tier rule broken: velmora_session (domain) links velmora_console (services)"
  "test_links_features|velmora_ssh_tests>velmora_chat>PRIVATE||tier rule broken: velmora_ssh_tests (services) links velmora_chat (features)"
  "library_links_program|velmora_chat>velmora_commands>PRIVATE||tier rule broken: velmora_chat (features) links velmora_commands (program)"
  "base_sibling_not_shared|velmora_core>velmora_json>PRIVATE||tier rule broken: velmora_core links velmora_json, a sibling in base, but the base libraries link only these of their own tier: velmora_core, velmora_runtime, velmora_testing"
  "domain_sibling_not_shared|velmora_policy>velmora_session>PRIVATE||tier rule broken: velmora_policy links velmora_session, a sibling in domain, but the domain libraries link only these of their own tier: velmora_inventory"
  "services_siblings|velmora_console>velmora_ssh>INTERFACE||tier rule broken: velmora_console links velmora_ssh, a sibling in services, but the services libraries link only these of their own tier: none"
  "folder_outside_tiers||extras/velmora_extra|tier rule broken: libs/extras is not a tier (base, domain, services, features)")

# One tree and one build folder for every case: the compiler is found once.
set(tree "${WORK}/tree")
file(REMOVE_RECURSE "${WORK}")
file(COPY "${fixture}/" DESTINATION "${tree}")
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 links)
  list(GET parts 2 extra)
  list(GET parts 3 expected)
  if(extra)
    file(WRITE "${tree}/libs/${extra}/CMakeLists.txt" "add_library(velmora_extra STATIC ../../../empty.c)\n")
  endif()
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${tree}" -B "${WORK}/build" -G "${GENERATOR}"
            "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DVELMORA_TIERS_MODULE=${module}"
            "-DVELMORA_TIER_CASE_LINKS=${links}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  if(extra)
    string(REGEX REPLACE "/.*" "" top "${extra}")
    file(REMOVE_RECURSE "${tree}/libs/${top}")
  endif()
  velmora_check_rule_case("${name}" "${rc}" "${err}" "${expected}")
endforeach()
file(REMOVE_RECURSE "${WORK}")

if(failures)
  string(REPLACE ";" "\n" text "${failures}")
  message(FATAL_ERROR "${text}")
endif()
