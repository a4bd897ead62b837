# twrv_soname(VAR NAME): the soname of the system library libNAME (what its
# programs would record as needed, e.g. "libpam.so.0"), for the code that
# opens the library by that name on first use (platform/system_library.h).
# The headers stay those of the library's -dev package.
function(twrv_soname var name)
  find_library(twrv_lib_${name} ${name} REQUIRED)
  find_program(TWRV_OBJDUMP NAMES objdump REQUIRED)
  execute_process(COMMAND ${TWRV_OBJDUMP} -p ${twrv_lib_${name}} OUTPUT_VARIABLE dump
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT dump MATCHES "SONAME +([^ \n]+)")
    message(FATAL_ERROR "No soname found in ${twrv_lib_${name}}")
  endif()
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
