# cmake -DOBJDUMP=<objdump> -DEXE=<program> -P CheckNoDebugSections.cmake
# Fails when the program carries a debug section: the shipped file is stripped after
# the link, its debug information kept in <program>.debug beside it, which the program
# names (.gnu_debuglink) and which must hold the information.
execute_process(COMMAND ${OBJDUMP} -h ${EXE} OUTPUT_VARIABLE _dump RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "sections of ${EXE}: ${OBJDUMP} failed")
endif()
string(REGEX MATCHALL "[ \t]\\.debug_[A-Za-z_]+" _debug "${_dump}")
get_filename_component(_exe_name ${EXE} NAME)
if(_debug)
  string(STRIP "${_debug}" _debug)
  list(JOIN _debug " " _shown)
  message(FATAL_ERROR "${_exe_name} carries debug sections: ${_shown}")
endif()
if(NOT _dump MATCHES "\\.gnu_debuglink")
  message(FATAL_ERROR "${_exe_name} does not name its debug file (.gnu_debuglink)")
endif()
execute_process(COMMAND ${OBJDUMP} -h ${EXE}.debug OUTPUT_VARIABLE _kept RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0 OR NOT _kept MATCHES "[ \t]\\.debug_info")
  message(FATAL_ERROR "${_exe_name}.debug beside ${_exe_name} holds no debug information")
endif()
message(STATUS "${_exe_name}: no debug sections; they are in ${_exe_name}.debug beside it")
