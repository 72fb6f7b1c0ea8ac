# Adds each listed subdirectory that has a CMakeLists.txt, in order, so a
# folder joins the build as soon as its owner creates it. The device build
# makes only the deliverables: tests, host tools, simulations and
# benchmarks stay configured but out of its default target.
macro(handset_add_subdirs)
  foreach(_d ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_d}/CMakeLists.txt)
      if(HANDSET_DEVICE_BUILD AND _d MATCHES "^(tests|tools|sim|bench)$")
        add_subdirectory(${_d} EXCLUDE_FROM_ALL)
      else()
        add_subdirectory(${_d})
      endif()
    endif()
  endforeach()
endmacro()
