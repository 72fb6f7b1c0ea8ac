# The display command (0x0037) and the video output commands, HDMI (0x0081)
# and TV out (0x0071). Included from this folder's CMakeLists.txt.
add_library(rigd_display_handlers STATIC
  ${CMAKE_CURRENT_LIST_DIR}/display_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hdmi_handlers.cpp)
target_link_libraries(rigd_display_handlers PUBLIC rigd_server rigd_drivers PRIVATE handset_warnings)

if(COMMAND rigd_add_handler_library)
  rigd_add_handler_library(rigd_display_handlers)
endif()
