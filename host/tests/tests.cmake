# Shell unit tests, the page tests and the end-to-end tests of the real window.
include(GoogleTest)
set(LV_REPO_DIR "${CMAKE_CURRENT_LIST_DIR}/../..")
cmake_path(NORMAL_PATH LV_REPO_DIR)

add_executable(shell_tests
  "${CMAKE_CURRENT_LIST_DIR}/shell/assets_test.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/shell/config_test.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/shell/gpu_test.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/shell/item_listener_test.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/shell/origin_test.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/shell/request_body_test.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/shell/shutdown_test.cpp")
target_link_libraries(shell_tests PRIVATE lumaveil_config lumaveil_gtk GTest::gtest GTest::gtest_main)
target_compile_definitions(shell_tests PRIVATE
  LV_UI_DIR="${LV_UI_DIR}" LV_ICON_PNG="${LV_ICON_PNG}")
gtest_discover_tests(shell_tests TEST_PREFIX "shell." DISCOVERY_TIMEOUT 60)

find_program(NODE_EXECUTABLE node REQUIRED)
find_program(XVFB_RUN xvfb-run REQUIRED)

# Written and kept by the page's authors; run from the repository root.
# Fewer files at once on fewer cores, so a 2-core machine needs longer.
add_test(NAME page
  COMMAND bash scripts/page-tests.sh
  WORKING_DIRECTORY "${LV_REPO_DIR}")
set_tests_properties(page PROPERTIES TIMEOUT 3000)

# The built executable in a real window on a virtual X display. The drag
# source is the other end of the drop test.
add_executable(e2e_drag_source "${CMAKE_CURRENT_LIST_DIR}/e2e/drag_source.cpp")
target_link_libraries(e2e_drag_source PRIVATE PkgConfig::GTK3)
# The host's own judgement of whether it paints on the GPU, for the harness.
add_executable(e2e_render_node "${CMAKE_CURRENT_LIST_DIR}/e2e/render_node.cpp")
target_link_libraries(e2e_render_node PRIVATE lumaveil_gtk)
# One entry per file, each on a virtual display of its own, so that a
# failure names its file.
file(GLOB lv_e2e_files CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/e2e/*.test.mjs")
foreach(f IN LISTS lv_e2e_files)
  get_filename_component(n "${f}" NAME_WE)
  add_test(NAME e2e.${n}
    COMMAND "${XVFB_RUN}" -a -s "-screen 0 1600x1000x24"
            "${NODE_EXECUTABLE}" --test --test-concurrency=1 "${f}"
    WORKING_DIRECTORY "${LV_REPO_DIR}")
  set_tests_properties(e2e.${n} PROPERTIES
    ENVIRONMENT "LUMAVEIL_BIN=$<TARGET_FILE:lumaveil>;LUMAVEIL_DRAG_SOURCE=$<TARGET_FILE:e2e_drag_source>;LUMAVEIL_RENDER_NODE=$<TARGET_FILE:e2e_render_node>"
    TIMEOUT 1500)
endforeach()

# The command router under libFuzzer for 30 seconds: its own clang build in
# fuzz/ beside this one (scripts/fuzz.sh N runs it longer).
add_test(NAME fuzz COMMAND bash scripts/fuzz.sh 30 WORKING_DIRECTORY "${LV_REPO_DIR}")
set_tests_properties(fuzz PROPERTIES ENVIRONMENT "LV_FUZZ_BUILD=${CMAKE_BINARY_DIR}/fuzz" TIMEOUT 900)

# The installed desktop application and its Debian package, one entry per file.
file(GLOB lv_desktop_files CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/desktop/*.test.mjs")
foreach(f IN LISTS lv_desktop_files)
  get_filename_component(n "${f}" NAME_WE)
  add_test(NAME desktop.${n}
    COMMAND "${NODE_EXECUTABLE}" --test "${f}"
    WORKING_DIRECTORY "${LV_REPO_DIR}")
  set_tests_properties(desktop.${n} PROPERTIES ENVIRONMENT "LV_BUILD_DIR=${CMAKE_BINARY_DIR}" TIMEOUT 600)
endforeach()
