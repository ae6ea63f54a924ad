# One static library per src/ folder: ovt_<name>, sources globbed so a new file
# needs no edit here. Include paths are rooted at src/ ("util/text.hpp").
set(OVT_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
# Test code is built for compile speed: light optimisation and line tables
# only (the modules under test keep the build type's flags).
set(OVT_TEST_FLAGS -O0 -g1)
set(OVT_SEPARATE_TEST_UNITS api model net platform shell)

function(ovt_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  add_library(ovt_${name} STATIC ${srcs})
  target_include_directories(ovt_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(ovt_${name} PUBLIC ${M_DEPS})
  target_compile_options(ovt_${name} PRIVATE ${OVT_WARNINGS})
  # Sources are compiled in batches (one unit per batch), so the headers and
  # the template code they share are compiled once per batch, not per file.
  # Files that bring names into the module's namespace opt out with
  # SKIP_UNITY_BUILD_INCLUSION; the api module's route files do so as a whole.
  if(NOT name STREQUAL "api")
    set_target_properties(ovt_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  set_property(GLOBAL APPEND PROPERTY OVT_MODULES ovt_${name})
  set(module_deps "")
  foreach(dep IN LISTS M_DEPS)
    if(dep MATCHES "^ovt_")
      list(APPEND module_deps ${dep})
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY OVT_DEPS_ovt_${name} ${module_deps})
endfunction()

# One GoogleTest program per module: tests/<name>/*.cpp -> ovt_<name>_tests.
function(ovt_module_tests name)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(ovt_${name}_tests ${srcs})
  target_link_libraries(ovt_${name}_tests PRIVATE ovt_${name} ovt_testsupport ${T_DEPS})
  target_compile_options(ovt_${name}_tests PRIVATE ${OVT_WARNINGS} ${OVT_TEST_FLAGS})
  # Test programs build in batches too, except those whose files share
  # helper names in their anonymous namespaces.
  if(NOT name IN_LIST OVT_SEPARATE_TEST_UNITS)
    set_target_properties(ovt_${name}_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # Inside a batch a test file counts as included, and a fixture in an
    # anonymous namespace would be reported for every test derived from it.
    target_compile_options(ovt_${name}_tests PRIVATE -Wno-subobject-linkage)
  endif()
  add_test(NAME ${name} COMMAND ovt_${name}_tests)
  set_tests_properties(${name} PROPERTIES TIMEOUT 900
    ENVIRONMENT "OVT_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR};OVT_TEST_BINARY_DIR=${PROJECT_BINARY_DIR};OVT_KEYRING_MODULE=${PROJECT_BINARY_DIR}/orvanta-hub-keyring.so")
  if(TARGET orvanta-hub-keyring)
    add_dependencies(ovt_${name}_tests orvanta-hub-keyring)
  endif()
endfunction()
