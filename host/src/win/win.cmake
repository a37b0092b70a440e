# The host core and the configuration built for Windows: the core's portable
# sources as they are, and a Windows implementation in place of each one that
# talks to POSIX.
set(LV_WIN_DIR ${CMAKE_CURRENT_LIST_DIR})
cmake_path(GET LV_WIN_DIR PARENT_PATH LV_SRC_DIR)

# The core's files that speak POSIX; each has its counterpart here.
set(lv_posix_only book_file.cpp canonical_path.cpp file_io.cpp kept_render.cpp os_error.cpp spool.cpp
    temp_book.cpp)
file(GLOB lv_core_sources CONFIGURE_DEPENDS ${LV_SRC_DIR}/core/*.cpp)
foreach(f IN LISTS lv_posix_only)
  list(REMOVE_ITEM lv_core_sources ${LV_SRC_DIR}/core/${f})
endforeach()

# nlohmann/json is one header tree for every system; only it is taken from the
# build host, through a folder that holds nothing else.
set(lv_json_dir ${CMAKE_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${lv_json_dir})
if(NOT EXISTS ${lv_json_dir}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${lv_json_dir}/nlohmann SYMBOLIC)
endif()

add_library(lumaveil_core STATIC
  ${lv_core_sources}
  ${LV_WIN_DIR}/book_file.cpp
  ${LV_WIN_DIR}/canonical_path.cpp
  ${LV_WIN_DIR}/file_io.cpp
  ${LV_WIN_DIR}/handle.cpp
  ${LV_WIN_DIR}/kept_render.cpp
  ${LV_WIN_DIR}/os_error.cpp
  ${LV_WIN_DIR}/process.cpp
  ${LV_WIN_DIR}/spool.cpp
  ${LV_WIN_DIR}/startup.cpp
  ${LV_WIN_DIR}/temp_book.cpp
  ${LV_WIN_DIR}/wide.cpp
)
target_include_directories(lumaveil_core PUBLIC ${LV_SRC_DIR})
target_include_directories(lumaveil_core SYSTEM PUBLIC ${lv_json_dir})
# Unicode Windows, version 10 or later (the web-view runtime needs no less).
target_compile_definitions(lumaveil_core PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                           _WIN32_WINNT=0x0A00 WINVER=0x0A00)
target_link_libraries(lumaveil_core PUBLIC shell32 ole32 uuid)

include(${LV_SRC_DIR}/assets/assets.cmake)
include(${LV_SRC_DIR}/config/config.cmake)
