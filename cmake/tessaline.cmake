# Helpers every area and test folder uses, so that adding an area never
# touches the top-level build.

# Whether an area (or a test or bench folder of that name) is in TESS_AREAS.
function(tess_area_selected name out)
  if(TESS_AREAS STREQUAL "" OR name IN_LIST TESS_AREAS)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Adds every selected folder below `parent` that has a CMakeLists.txt, in
# name order, except the names after EXCEPT.
function(tess_add_selected_subdirs parent)
  cmake_parse_arguments(A "" "" "EXCEPT" ${ARGN})
  file(GLOB _dirs LIST_DIRECTORIES true ${parent}/*)
  list(SORT _dirs)
  foreach(_dir ${_dirs})
    get_filename_component(_name ${_dir} NAME)
    tess_area_selected(${_name} _selected)
    if(IS_DIRECTORY ${_dir} AND EXISTS ${_dir}/CMakeLists.txt AND _selected
       AND NOT _name IN_LIST A_EXCEPT)
      add_subdirectory(${_dir})
    endif()
  endforeach()
endfunction()

# Include roots. Every header is included as "<area>/<file>.h"; instead of
# one root that reaches every file, each folder gets a root of its own in the
# build tree (a link <root>/<area> -> src/<area>) and each area with public
# headers a second root holding only links to those. An area compiles with its
# own root, base's, command's and the public roots of its DEPS, so including
# anything else fails to compile (tools/check-includes says why).
set(TESS_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include-roots)

# The root that reaches every header of src/<name>.
function(tess_area_root name out)
  set(_root ${TESS_INCLUDE_ROOTS}/${name})
  if(NOT IS_SYMLINK ${_root}/${name})
    file(MAKE_DIRECTORY ${_root})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${name} ${_root}/${name} SYMBOLIC)
  endif()
  set(${out} ${_root} PARENT_SCOPE)
endfunction()

# The root that reaches only the listed headers of src/<name>.
function(tess_public_root name headers)
  set(_root ${TESS_INCLUDE_ROOTS}/${name}.public)
  file(REMOVE_RECURSE ${_root})
  file(MAKE_DIRECTORY ${_root}/${name})
  foreach(_h ${headers})
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/src/${name}/${_h})
      message(FATAL_ERROR "${name}: public header ${_h} does not exist")
    endif()
    get_filename_component(_dir ${_root}/${name}/${_h} DIRECTORY)
    file(MAKE_DIRECTORY ${_dir})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${name}/${_h} ${_root}/${name}/${_h} SYMBOLIC)
  endforeach()
endfunction()

# tess_add_area(<name> SOURCES <files...> [DEPS <targets...>] [PKG <pkg-config modules...>]
#               [PUBLIC_HEADERS <files...>] [REGISTERS <function>])
# Builds the static library tess_<name>. REGISTERS names a function, with its
# namespace (`ipam::register_commands`), of the form
# `void f(command::CommandRegistry&)` that the executables call at start-up to
# register the area's command handlers. PUBLIC_HEADERS are the headers (below
# src/<name>/) other areas that list tess_<name> in their DEPS may include;
# the rest of the area is private to it.
function(tess_add_area name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PKG;REGISTERS;PUBLIC_HEADERS" ${ARGN})
  add_library(tess_${name} STATIC ${A_SOURCES})
  tess_area_root(${name} _own)
  tess_public_root(${name} "${A_PUBLIC_HEADERS}")
  if(name STREQUAL "base")
    target_include_directories(tess_${name} PUBLIC ${_own})
  else()
    target_include_directories(tess_${name} PRIVATE ${_own})
    target_link_libraries(tess_${name} PUBLIC tess_base tess_command_api)
    target_precompile_headers(tess_${name} REUSE_FROM tess_base)
  endif()
  set(_dep_areas "")
  foreach(_dep ${A_DEPS})
    if(_dep MATCHES "^tess_(.+)$")
      set(_area ${CMAKE_MATCH_1})
      if(NOT _area MATCHES "^(base|command_api)$")
        list(APPEND _dep_areas ${_area})
        target_include_directories(tess_${name} PRIVATE ${TESS_INCLUDE_ROOTS}/${_area}.public)
      endif()
    endif()
  endforeach()
  if(A_DEPS)
    target_link_libraries(tess_${name} PUBLIC ${A_DEPS})
  endif()
  if(A_PKG)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(TESS_PKG_${name} REQUIRED IMPORTED_TARGET ${A_PKG})
    target_link_libraries(tess_${name} PUBLIC PkgConfig::TESS_PKG_${name})
  endif()
  if(A_REGISTERS)
    set_property(GLOBAL APPEND PROPERTY TESS_COMMAND_REGISTRARS ${A_REGISTERS})
    set_property(GLOBAL APPEND PROPERTY TESS_COMMAND_AREAS tess_${name})
  endif()
  # What the include check compares the sources with.
  set_property(GLOBAL APPEND PROPERTY TESS_AREA_NAMES ${name})
  set_property(GLOBAL PROPERTY TESS_AREA_DEPS_${name} ${_dep_areas})
  set_property(GLOBAL PROPERTY TESS_AREA_PUBLIC_${name} ${A_PUBLIC_HEADERS})
endfunction()

# Writes the areas' include rules and registers the include check with ctest.
function(tess_add_include_check)
  set(_areas "{}")
  get_property(_names GLOBAL PROPERTY TESS_AREA_NAMES)
  foreach(_name ${_names})
    set(_area [=[{"deps": [], "public": []}]=])
    foreach(_kind deps public)
      string(TOUPPER ${_kind} _KIND)
      get_property(_items GLOBAL PROPERTY TESS_AREA_${_KIND}_${_name})
      set(_i 0)
      foreach(_item ${_items})
        string(JSON _area SET "${_area}" ${_kind} ${_i} "\"${_item}\"")
        math(EXPR _i "${_i} + 1")
      endforeach()
    endforeach()
    string(JSON _areas SET "${_areas}" ${_name} "${_area}")
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/include-rules.json
       CONTENT "{\"areas\": ${_areas}}\n")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(_dir ${CMAKE_SOURCE_DIR}/tools/check-includes)
  add_test(NAME include_check
           COMMAND Python3::Interpreter ${_dir}/check_includes.py
                   --src ${CMAKE_SOURCE_DIR}/src --rules ${CMAKE_BINARY_DIR}/include-rules.json)
  add_test(NAME include_check_self_test COMMAND Python3::Interpreter ${_dir}/test_check_includes.py)
  set_tests_properties(include_check include_check_self_test PROPERTIES LABELS build TIMEOUT 60)
endfunction()

# Test code is compiled without optimisation: it runs once per test run, and
# the optimiser's passes over long test bodies (variable tracking above all)
# cost most of their compile time. The area code they call stays optimised.
set(TESS_TEST_COMPILE_OPTIONS -O0)

# Every test links tess_test_support (tests/support/: helpers compiled once)
# and reuses its precompiled header (GoogleTest and JSON), built with the
# tests' options: a header built with other options would not be used.
function(tess_test_support)
  if(TARGET tess_test_support)
    return()
  endif()
  add_library(tess_test_support STATIC ${CMAKE_SOURCE_DIR}/tests/support/pattern.cpp
              ${CMAKE_SOURCE_DIR}/tests/support/silent_peer.cpp)
  # The data folder guard runs before main in every test: an object library,
  # so that it is linked without anything calling it.
  add_library(tess_test_data_home OBJECT ${CMAKE_SOURCE_DIR}/tests/support/data_home.cpp)
  target_include_directories(tess_test_data_home PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_include_directories(tess_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(tess_test_support PRIVATE tess_base GTest::gtest)
  target_compile_options(tess_test_support PRIVATE ${TESS_TEST_COMPILE_OPTIONS})
  target_precompile_headers(tess_test_support PRIVATE
    <gtest/gtest.h> <nlohmann/json.hpp> <string> <vector> <map> <optional> <functional> <memory>)
endfunction()

# Marks a test's XDG_DATA_HOME as one the tests made (tests/support/data_home.h):
# a folder an earlier build left is taken as the tests' own.
function(tess_mark_test_home dir)
  file(MAKE_DIRECTORY ${dir})
  file(TOUCH ${dir}/.tessaline-test-data)
endfunction()

# tess_add_test(<name> SOURCES <files...> [DEPS <targets...>] [LABELS <labels...>]
#               [TIMEOUT <seconds>])
# A GoogleTest executable registered with ctest. Every test gets its own
# XDG_DATA_HOME under the build tree so nothing touches the user's data.
function(tess_add_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  tess_test_support()
  target_link_libraries(${name} PRIVATE tess_test_support tess_test_data_home)
  target_compile_options(${name} PRIVATE ${TESS_TEST_COMPILE_OPTIONS})
  target_precompile_headers(${name} REUSE_FROM tess_test_support)
  set(_home ${CMAKE_BINARY_DIR}/test-data/${name})
  tess_mark_test_home(${_home})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "XDG_DATA_HOME=${_home};TESS_SOURCE_DIR=${CMAKE_SOURCE_DIR};TESS_BINARY_DIR=${CMAKE_BINARY_DIR}"
    TIMEOUT ${A_TIMEOUT})
  if(A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
endfunction()
