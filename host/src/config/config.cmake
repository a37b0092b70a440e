# The application configuration record, with the embedded assets it refers to.
add_library(lumaveil_config STATIC "${CMAKE_CURRENT_LIST_DIR}/app_config.cpp")
target_include_directories(lumaveil_config PUBLIC "${CMAKE_CURRENT_LIST_DIR}/..")
target_link_libraries(lumaveil_config PUBLIC lumaveil_assets)
target_compile_definitions(lumaveil_config PRIVATE LV_APP_ID="${LV_APP_ID}")
