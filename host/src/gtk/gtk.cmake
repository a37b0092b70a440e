# The Linux shell (GTK 3, WebKitGTK 4.1) and the executable `lumaveil`.
include("${CMAKE_CURRENT_LIST_DIR}/../assets/assets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../config/config.cmake")

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

add_library(lumaveil_gtk STATIC
  "${CMAKE_CURRENT_LIST_DIR}/asset_origin.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/bridge_script.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/gpu.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/item_listener.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/main_thread.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/mpris.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/save_dialog.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/shell.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/web_process.cpp")
target_include_directories(lumaveil_gtk PUBLIC "${CMAKE_CURRENT_LIST_DIR}/..")
target_link_libraries(lumaveil_gtk PUBLIC lumaveil_config lumaveil_core PkgConfig::GTK3 PkgConfig::WEBKITGTK)

add_executable(lumaveil "${CMAKE_CURRENT_LIST_DIR}/../main.cpp")
target_link_libraries(lumaveil PRIVATE lumaveil_gtk)
set_target_properties(lumaveil PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
