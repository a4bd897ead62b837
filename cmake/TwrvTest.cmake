# twrv_add_test(NAME src... LIBS lib...): one GoogleTest binary, its tests run by ctest.
function(twrv_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "TWRV_BUILD_DIR=${CMAKE_BINARY_DIR};TWRV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
