# Fails when a driver source includes a header of the daemon's server:
# drivers sit below the server and reach it only through the interfaces
# in drivers/common. Run as: cmake -DDRIVERS_DIR=<rigd/drivers> -P this file.
file(GLOB_RECURSE _sources LIST_DIRECTORIES false
     "${DRIVERS_DIR}/*.h" "${DRIVERS_DIR}/*.cpp")
set(_found "")
foreach(_f IN LISTS _sources)
  file(STRINGS "${_f}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]server/")
  foreach(_l IN LISTS _lines)
    list(APPEND _found "${_f}: ${_l}")
  endforeach()
endforeach()
if(_found)
  list(JOIN _found "\n" _text)
  message(FATAL_ERROR "drivers include server headers:\n${_text}")
endif()
list(LENGTH _sources _n)
message(STATUS "${_n} driver sources checked, none includes a server header")
