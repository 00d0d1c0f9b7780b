# Helpers shared by every component directory.
#
# vantel_component(<target> PREFIXES <p>... [DEPS <lib>...] [TEST_DEPS <lib>...])
#   One component = one static library built from the .cc files of the current
#   folder whose names start with one of the prefixes (tests excluded), and one
#   test binary from the matching *_test.cc files. Without PREFIXES (or with
#   PREFIXES ""), every .cc file of the folder belongs to the component.
#   DEPS are public (needed by the headers), PRIVATE_DEPS only by the sources;
#   keep heavy headers out of public headers.
include(GoogleTest)

function(vantel_component target)
  cmake_parse_arguments(A "" "" "PREFIXES;DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  set(srcs "")
  set(tests "")
  if(NOT A_PREFIXES)
    set(A_PREFIXES "ALL")  # no prefixes: every .cc of the folder
  endif()
  foreach(p IN LISTS A_PREFIXES)
    if(p STREQUAL "ALL")
      set(p "")
    endif()
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${p}*.cc")
    foreach(f IN LISTS found)
      if(f MATCHES "_test\\.cc$")
        list(APPEND tests "${f}")
      elseif(NOT f MATCHES "_(bench|fuzz)\\.cc$")
        list(APPEND srcs "${f}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES srcs)
  list(REMOVE_DUPLICATES tests)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  endif()
  if(tests)
    add_executable(${target}_test ${tests})
    target_link_libraries(${target}_test PRIVATE ${target} ${A_TEST_DEPS} vantel_testing GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target}_test PRIVATE
      VANTEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VANTEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${target}_test DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "VANTEL_SOURCE_DIR=${PROJECT_SOURCE_DIR};VANTEL_BINARY_DIR=${PROJECT_BINARY_DIR}")
  endif()
endfunction()
