# Host side of the simulator build: GoogleTest from the distribution's
# source, built in this 32-bit tree (the installed library is 64-bit).
include(CheckTypeSize)
check_type_size("void*" PEI_HOST_POINTER_SIZE LANGUAGE CXX)
if(NOT PEI_HOST_POINTER_SIZE EQUAL 4)
  message(FATAL_ERROR "the simulator build must be 32-bit (pointers are ${PEI_HOST_POINTER_SIZE} bytes); "
                      "use the 'sim' preset or cmake/sim-i386.cmake")
endif()

set(PEI_GOOGLETEST_DIR /usr/src/googletest CACHE PATH "GoogleTest source tree")
if(NOT EXISTS ${PEI_GOOGLETEST_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest source not found at ${PEI_GOOGLETEST_DIR} (Debian package googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${PEI_GOOGLETEST_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

set(PEI_HOST_CXX_FLAGS -Wall -Wextra -Werror -Wno-unused-parameter)

# pei_test(NAME SOURCES... LIBS ...): one test program, its cases listed by ctest.
function(pei_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} sim gmock gtest_main)
  target_compile_options(${name} PRIVATE ${PEI_HOST_CXX_FLAGS})
  # Every case runs inside the image coverage fixture (tests/image_coverage).
  # An empty LABELS value would take the next property's name as its value.
  set(properties FIXTURES_REQUIRED pei_image_coverage)
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
endfunction()
