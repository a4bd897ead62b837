# twrv_add_test(NAME SOURCES src... LIBS lib... [TIMEOUT s] [PER_CASE]): one
# GoogleTest binary, run by ctest as one test, or with PER_CASE one process
# per test case (for code that keeps process-wide state, such as the ODBC
# driver manager's cached configuration). Tests find the source and build
# trees through the TWRV_SOURCE_DIR and TWRV_BUILD_DIR macros (and, for
# whole-binary tests, the same environment variables).
#
# Every binary links twrv_test_root (tests/support/test_root.cpp): a temporary
# instance root of its own before the first test, so that a test which sets no
# root never writes into the machine's /etc, /var/lib or /var/log.
if(NOT TARGET twrv_test_root)
  add_library(twrv_test_root OBJECT ${CMAKE_SOURCE_DIR}/tests/support/test_root.cpp)
  target_include_directories(twrv_test_root PUBLIC ${CMAKE_SOURCE_DIR}/tests/support
                             ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(twrv_test_root PUBLIC GTest::gtest twrv_log)
endif()

function(twrv_add_test name)
  cmake_parse_arguments(T "PER_CASE" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} twrv_test_root GTest::gtest GTest::gtest_main
                        Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  target_compile_definitions(${name} PRIVATE TWRV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                             TWRV_BUILD_DIR="${CMAKE_BINARY_DIR}")
  if(T_PER_CASE)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT ${T_TIMEOUT})
  else()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "TWRV_BUILD_DIR=${CMAKE_BINARY_DIR};TWRV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endif()
endfunction()
