# The Windows test program: the core and configuration tests that hold on
# every system, and the tests of what only Windows does. The other core tests
# exercise POSIX itself (flock and fork, permission bits, symbolic links,
# tmpfs, realpath, errno's texts) and have their Windows counterparts here.
set(LV_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR}/..)
file(GLOB lv_win_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
add_executable(windows_tests
  ${LV_TESTS_DIR}/core/book_begin_test.cpp
  ${LV_TESTS_DIR}/core/gpu_preference_test.cpp
  ${LV_TESTS_DIR}/core/router_test.cpp
  ${LV_TESTS_DIR}/core/save_target_test.cpp
  ${LV_TESTS_DIR}/shell/config_test.cpp
  ${lv_win_tests})
target_include_directories(windows_tests PRIVATE ${LV_TESTS_DIR}/core)
target_link_libraries(windows_tests PRIVATE lumaveil_core lumaveil_config gtest gtest_main advapi32)

# The child the process tests start: it reports how it was started.
add_executable(windows_probe_child ${CMAKE_CURRENT_LIST_DIR}/probe_child.cpp)
target_compile_definitions(windows_probe_child PRIVATE UNICODE _UNICODE)
target_link_options(windows_probe_child PRIVATE -municode)
target_link_libraries(windows_probe_child PRIVATE shell32)
add_dependencies(windows_tests windows_probe_child)
target_compile_definitions(windows_tests PRIVATE LV_PROBE_CHILD="$<TARGET_FILE_NAME:windows_probe_child>")
