# cmake -DOBJDUMP=<objdump> -DEXE=<program> -P CheckImports.cmake
# Lists the libraries in the program's import table and fails on any that is not a known
# system library of every supported Windows (or msvcrt): Windows looks for an imported
# library that is not on its KnownDLLs list in the program's own folder first, so a
# planted version.dll beside the program in a download folder would load into the
# elevated process. Every other system library is loaded at run time by its full
# system-folder path.
set(_allowed kernel32 user32 gdi32 advapi32 ole32 oleaut32 shell32 shlwapi setupapi ws2_32 comdlg32
             rpcrt4 msvcrt imm32 ntdll)

execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE _dump RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "import table of ${EXE}: ${OBJDUMP} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" _lines "${_dump}")
set(_names)
set(_refused)
foreach(_line IN LISTS _lines)
  string(REGEX REPLACE "^DLL Name: " "" _name "${_line}")
  string(STRIP "${_name}" _name)
  list(APPEND _names ${_name})
  string(TOLOWER "${_name}" _lower)
  string(REGEX REPLACE "\\.dll$" "" _base "${_lower}")
  list(FIND _allowed "${_base}" _found)
  if(_found EQUAL -1)
    list(APPEND _refused ${_name})
  endif()
endforeach()
# The folder and the name: the shipped program and the tests' variant share the name.
get_filename_component(_exe_dir ${EXE} DIRECTORY)
get_filename_component(_exe_dir ${_exe_dir} NAME)
get_filename_component(_exe_name ${EXE} NAME)
set(_exe_name "${_exe_dir}/${_exe_name}")
list(JOIN _names " " _shown)
message(STATUS "import table of ${_exe_name}: ${_shown}")
if(_refused)
  list(JOIN _refused " " _bad)
  message(FATAL_ERROR "import table of ${_exe_name} names libraries that must be loaded at run time "
                      "from the system folder: ${_bad}")
endif()
