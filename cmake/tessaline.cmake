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

# tess_add_area(<name> SOURCES <files...> [DEPS <targets...>] [PKG <pkg-config modules...>]
#               [REGISTERS <function>])
# Builds the static library tess_<name>. REGISTERS names a function, with its
# namespace (`ipam::register_commands`), of the form
# `void f(command::CommandRegistry&)` that the executables call at start-up to
# register the area's command handlers.
function(tess_add_area name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PKG;REGISTERS" ${ARGN})
  add_library(tess_${name} STATIC ${A_SOURCES})
  target_include_directories(tess_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  if(NOT name STREQUAL "base")
    target_link_libraries(tess_${name} PUBLIC tess_base tess_command_api)
    target_precompile_headers(tess_${name} REUSE_FROM tess_base)
  endif()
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
  target_precompile_headers(${name} REUSE_FROM tess_base)
  set(_home ${CMAKE_BINARY_DIR}/test-data/${name})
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
