# Build helpers shared by every library, test and benchmark.
#
# Layers (a library may link only libraries of a lower layer):
#   0: base            1: platform
#   2: ollama chat models kb documents prompts updater monitor
#   3: appcore (controllers, QtCore only)
#   4: ui              5: app
# Only ui and app may link Qt6::Widgets or Qt6::Gui; launcher links neither Qt nor ui.

set(PARLENZA_LAYER_base 0)
set(PARLENZA_LAYER_platform 1)
foreach(l ollama chat models kb documents prompts updater monitor)
  set(PARLENZA_LAYER_${l} 2)
endforeach()
set(PARLENZA_LAYER_appcore 3)
set(PARLENZA_LAYER_ui 4)
set(PARLENZA_LAYER_app 5)

# Warnings are errors only where CI asks for it (the default and asan presets): a user's
# or a packager's build with another compiler must not fail on a new warning.
option(PARLENZA_WERROR "Treat warnings in Parlenza's own code as errors" OFF)
set(PARLENZA_WARNINGS -Wall -Wextra)
if(PARLENZA_WERROR)
  list(APPEND PARLENZA_WARNINGS -Werror)
endif()

# parlenza_library_soname(<target> <definition> <pkg-config prefix>): compiles <target>
# with <definition> set to the soname (e.g. "libzip.so.4") of the library pkg-config
# found as <prefix>, and with its headers, for code that loads it when first needed
# instead of linking it.
function(parlenza_library_soname target definition prefix)
  set(soname "")
  foreach(lib IN LISTS ${prefix}_LINK_LIBRARIES)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${lib} OUTPUT_VARIABLE dump ERROR_QUIET)
    if(dump MATCHES "SONAME +([^ \n]+)")
      set(soname ${CMAKE_MATCH_1})
      break()
    endif()
  endforeach()
  if(soname STREQUAL "")
    message(FATAL_ERROR "cannot tell the soname of ${prefix} (${${prefix}_LINK_LIBRARIES})")
  endif()
  target_compile_definitions(${target} PRIVATE ${definition}="${soname}")
  target_include_directories(${target} PRIVATE ${${prefix}_INCLUDE_DIRS})
endfunction()

function(parlenza_warnings target)
  target_compile_options(${target} PRIVATE ${PARLENZA_WARNINGS})
endfunction()

# parlenza_add_library(<name> SOURCES ... [DEPS parlenza libs...] [EXTERNAL targets...]
#                      [PRIVATE_DEPS parlenza libs...] [PRIVATE_EXTERNAL targets...])
# DEPS and EXTERNAL are what the library's public headers need; the PRIVATE_ lists
# only its sources.
function(parlenza_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;EXTERNAL;PRIVATE_DEPS;PRIVATE_EXTERNAL" ${ARGN})
  if(NOT DEFINED PARLENZA_LAYER_${name})
    message(FATAL_ERROR "parlenza library '${name}' has no layer in cmake/Parlenza.cmake")
  endif()
  set(my_layer ${PARLENZA_LAYER_${name}})
  foreach(dep IN LISTS ARG_DEPS ARG_PRIVATE_DEPS)
    if(NOT DEFINED PARLENZA_LAYER_${dep})
      message(FATAL_ERROR "${name}: '${dep}' is not a parlenza library")
    endif()
    if(NOT PARLENZA_LAYER_${dep} LESS my_layer)
      message(FATAL_ERROR "${name} (layer ${my_layer}) may not depend on ${dep} (layer ${PARLENZA_LAYER_${dep}})")
    endif()
  endforeach()
  foreach(ext IN LISTS ARG_EXTERNAL ARG_PRIVATE_EXTERNAL)
    if(ext MATCHES "^Qt6::(Widgets|Gui)$" AND my_layer LESS 4)
      message(FATAL_ERROR "${name} may not link ${ext}: only ui and app use widgets")
    endif()
  endforeach()
  add_library(parlenza_${name} STATIC ${ARG_SOURCES})
  add_library(parlenza::${name} ALIAS parlenza_${name})
  target_include_directories(parlenza_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  list(TRANSFORM ARG_DEPS PREPEND parlenza::)
  list(TRANSFORM ARG_PRIVATE_DEPS PREPEND parlenza::)
  target_link_libraries(parlenza_${name} PUBLIC ${ARG_DEPS} ${ARG_EXTERNAL}
                                         PRIVATE ${ARG_PRIVATE_DEPS} ${ARG_PRIVATE_EXTERNAL})
  parlenza_warnings(parlenza_${name})
endfunction()

# parlenza_add_test(<name> SOURCES ... LIBS ...)
# One GoogleTest executable; tests are discovered individually and run with
# the offscreen Qt platform.
function(parlenza_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  parlenza_warnings(${name})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PARLENZA_FIXTURES=${PARLENZA_FIXTURES_DIR}"
               TIMEOUT 120)
endfunction()
