# The embedded page: every file under ui/, compressed with the brotli tool at
# build time and compiled into a table, plus the window icon. A file added to
# ui/ is picked up at the next build without naming it here.
find_program(BROTLI_TOOL brotli REQUIRED)

set(LV_UI_DIR "${CMAKE_CURRENT_LIST_DIR}/../../../ui")
cmake_path(NORMAL_PATH LV_UI_DIR)
file(GLOB_RECURSE LV_PAGE_FILES CONFIGURE_DEPENDS LIST_DIRECTORIES false "${LV_UI_DIR}/*")
list(SORT LV_PAGE_FILES)
set(LV_ICON_PNG "${CMAKE_CURRENT_LIST_DIR}/../../icons/icon.png")
set(lv_assets_gen "${CMAKE_BINARY_DIR}/generated/assets")
file(MAKE_DIRECTORY "${lv_assets_gen}")

set(lv_br_files "")
# --no-copy-stat: given the page file's time, the output would look older than
# its source and be compressed again at every build.
foreach(src IN LISTS LV_PAGE_FILES)
  file(RELATIVE_PATH name "${LV_UI_DIR}" "${src}")
  get_filename_component(dir "${lv_assets_gen}/${name}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  add_custom_command(
    OUTPUT "${lv_assets_gen}/${name}.br"
    COMMAND "${BROTLI_TOOL}" --best --force --no-copy-stat --output=${lv_assets_gen}/${name}.br "${src}"
    DEPENDS "${src}"
    COMMENT "Compressing ${name}"
    VERBATIM)
  list(APPEND lv_br_files "${lv_assets_gen}/${name}.br")
endforeach()

list(JOIN LV_PAGE_FILES "|" lv_sources_arg)
add_custom_command(
  OUTPUT "${lv_assets_gen}/assets_data.cpp"
  COMMAND "${CMAKE_COMMAND}" -DOUT=${lv_assets_gen}/assets_data.cpp -DGEN_DIR=${lv_assets_gen}
          -DSOURCES=${lv_sources_arg} -DUI_DIR=${LV_UI_DIR} -DICON=${LV_ICON_PNG}
          -P "${CMAKE_CURRENT_LIST_DIR}/embed.cmake"
  DEPENDS ${lv_br_files} ${LV_PAGE_FILES} "${LV_ICON_PNG}" "${CMAKE_CURRENT_LIST_DIR}/embed.cmake"
  COMMENT "Embedding the page files and the icon"
  VERBATIM)

add_library(lumaveil_assets STATIC
  "${CMAKE_CURRENT_LIST_DIR}/assets.cpp"
  "${lv_assets_gen}/assets_data.cpp")
target_include_directories(lumaveil_assets PUBLIC "${CMAKE_CURRENT_LIST_DIR}/..")
# Serving decompresses with libbrotlidec. Debian has none built for
# mingw-w64, so the Windows build has the table alone: the shell that would
# serve it is not built there.
if(NOT WIN32)
  pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
  target_sources(lumaveil_assets PRIVATE "${CMAKE_CURRENT_LIST_DIR}/decompress.cpp")
  target_link_libraries(lumaveil_assets PRIVATE PkgConfig::BROTLIDEC)
endif()
