# Adds each listed subdirectory that has a CMakeLists.txt, in order, so a
# folder joins the build as soon as its owner creates it.
macro(handset_add_subdirs)
  foreach(_d ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_d}/CMakeLists.txt)
      add_subdirectory(${_d})
    endif()
  endforeach()
endmacro()
