# Library tiers, lowest first: every library lives in libs/<tier>/<library>/.
#   base      building blocks with no product knowledge (errors, JSON, TOML,
#             the async runtime, redaction, HTTP, test helpers)
#   domain    the product's models and engines (inventory, policies, sessions,
#             records, secrets, model clients, captures)
#   services  what talks to devices, the cloud account and models (SSH,
#             consoles, local shells, the cloud client, the agent engine)
#   features  what the user works with, built on the services (chat)
# The program's layers (src/) sit above every tier.
#
# The rule, checked when configuring: a target of a library folder (the
# library, its test helpers, tests and fuzzers) links only targets of its own
# folder, of lower tiers and of the siblings its tier shares.
set(VELMORA_TIERS base domain services features)
# Within a tier, the only library folders the others may link (empty: siblings
# never link): the base blocks every library builds on, and the device model.
set(VELMORA_TIER_SHARED_base velmora_core velmora_runtime velmora_testing)
set(VELMORA_TIER_SHARED_domain velmora_inventory)
set(VELMORA_TIER_SHARED_services "")
set(VELMORA_TIER_SHARED_features "")

# Marks every target defined in `dir` (and its subfolders) as part of `tier`
# and `folder`.
function(velmora_tier_record dir tier folder)
  get_directory_property(targets DIRECTORY "${dir}" BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    set_property(GLOBAL PROPERTY VELMORA_TIER_OF_${t} ${tier})
    set_property(GLOBAL PROPERTY VELMORA_FOLDER_OF_${t} ${folder})
    set_property(GLOBAL APPEND PROPERTY VELMORA_TIERED_TARGETS ${t})
  endforeach()
  get_directory_property(subdirs DIRECTORY "${dir}" SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    velmora_tier_record("${sub}" ${tier} ${folder})
  endforeach()
endfunction()

# Adds every libs/<tier>/<library>/CMakeLists.txt under `libs_dir`, lowest
# tier first; a folder of libs/ that is not a tier stops the configuration,
# since its libraries would silently drop out of the build.
function(velmora_add_library_tiers libs_dir)
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS "${libs_dir}/*")
  foreach(entry IN LISTS entries)
    get_filename_component(name "${entry}" NAME)
    if(IS_DIRECTORY "${entry}" AND NOT name IN_LIST VELMORA_TIERS)
      string(REPLACE ";" ", " tiers "${VELMORA_TIERS}")
      message(FATAL_ERROR "tier rule broken: libs/${name} is not a tier (${tiers})")
    endif()
  endforeach()
  foreach(tier IN LISTS VELMORA_TIERS)
    file(GLOB dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS "${libs_dir}/${tier}/*")
    list(SORT dirs)
    foreach(dir IN LISTS dirs)
      if(EXISTS "${dir}/CMakeLists.txt")
        add_subdirectory("${dir}")
        get_filename_component(folder "${dir}" NAME)
        velmora_tier_record("${dir}" ${tier} ${folder})
      endif()
    endforeach()
  endforeach()
endfunction()

# Checks the direct links of every target of the library folders; lower tiers
# cannot link upward, so direct links cover the indirect ones too.
function(velmora_check_library_tiers)
  set(levels ${VELMORA_TIERS} program)
  string(REPLACE ";" " -> " order "${levels}")
  get_property(targets GLOBAL PROPERTY VELMORA_TIERED_TARGETS)
  foreach(t IN LISTS targets)
    get_property(tier GLOBAL PROPERTY VELMORA_TIER_OF_${t})
    if(tier STREQUAL "program")
      continue()
    endif()
    get_property(folder GLOBAL PROPERTY VELMORA_FOLDER_OF_${t})
    list(FIND levels ${tier} level)
    get_target_property(direct ${t} LINK_LIBRARIES)
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    set(deps "")
    foreach(dep IN LISTS direct iface)
      # A static library's private links reach its users as $<LINK_ONLY:x>.
      if(dep MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
        set(dep "${CMAKE_MATCH_1}")
      endif()
      list(APPEND deps "${dep}")
    endforeach()
    list(REMOVE_DUPLICATES deps)
    foreach(dep IN LISTS deps)
      get_property(dep_tier GLOBAL PROPERTY VELMORA_TIER_OF_${dep})
      if(NOT dep_tier)
        continue()
      endif()
      get_property(dep_folder GLOBAL PROPERTY VELMORA_FOLDER_OF_${dep})
      list(FIND levels ${dep_tier} dep_level)
      if(dep_level GREATER level)
        message(FATAL_ERROR "tier rule broken: ${t} (${tier}) links ${dep} (${dep_tier}), but a library "
                            "links only its own tier and those below (${order})")
      endif()
      if(dep_level EQUAL level AND NOT dep_folder STREQUAL folder)
        set(shared ${VELMORA_TIER_SHARED_${tier}})
        if(NOT dep_folder IN_LIST shared)
          if(shared)
            string(REPLACE ";" ", " shared_text "${shared}")
          else()
            set(shared_text "none")
          endif()
          message(FATAL_ERROR "tier rule broken: ${t} links ${dep}, a sibling in ${tier}, but the ${tier} "
                              "libraries link only these of their own tier: ${shared_text}")
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()
