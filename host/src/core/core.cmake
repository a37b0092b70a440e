# The portable host core: book-file commands, save target, start-up
# algorithms. No GTK here, so it builds and is tested on any POSIX system.
find_package(Threads REQUIRED)

set(LV_CORE_DIR ${CMAKE_CURRENT_LIST_DIR})
cmake_path(GET LV_CORE_DIR PARENT_PATH LV_SRC_DIR)
cmake_path(GET LV_SRC_DIR PARENT_PATH LV_HOST_DIR)

add_library(lumaveil_core STATIC
  ${LV_CORE_DIR}/book_file.cpp
  ${LV_CORE_DIR}/book_writer.cpp
  ${LV_CORE_DIR}/canonical_path.cpp
  ${LV_CORE_DIR}/file_io.cpp
  ${LV_CORE_DIR}/file_range.cpp
  ${LV_CORE_DIR}/gpu_preference.cpp
  ${LV_CORE_DIR}/handed_out.cpp
  ${LV_CORE_DIR}/item_server.cpp
  ${LV_CORE_DIR}/kept_render.cpp
  ${LV_CORE_DIR}/media_state.cpp
  ${LV_CORE_DIR}/machine_memory.cpp
  ${LV_CORE_DIR}/named_args.cpp
  ${LV_CORE_DIR}/os_error.cpp
  ${LV_CORE_DIR}/router.cpp
  ${LV_CORE_DIR}/save_target.cpp
  ${LV_CORE_DIR}/spool.cpp
  ${LV_CORE_DIR}/spool_id.cpp
  ${LV_CORE_DIR}/startup_book.cpp
  ${LV_CORE_DIR}/task_runner.cpp
  ${LV_CORE_DIR}/temp_book.cpp
  ${LV_CORE_DIR}/temp_book_name.cpp
  ${LV_CORE_DIR}/utf8.cpp
)
target_include_directories(lumaveil_core PUBLIC ${LV_SRC_DIR})
target_link_libraries(lumaveil_core PUBLIC nlohmann_json::nlohmann_json Threads::Threads)

include(GoogleTest)
file(GLOB LV_CORE_TEST_SOURCES CONFIGURE_DEPENDS ${LV_HOST_DIR}/tests/core/*.cpp)
add_executable(core_tests ${LV_CORE_TEST_SOURCES})
target_link_libraries(core_tests PRIVATE lumaveil_core GTest::gtest GTest::gtest_main)
gtest_discover_tests(core_tests TEST_PREFIX "core." DISCOVERY_TIMEOUT 60)
