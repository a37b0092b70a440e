# The desktop application: the executable, its desktop entry, the MIME type of
# books, the icon and the AppStream metadata, each named after LV_APP_ID, and
# a Debian package of the same files.
include(GNUInstallDirs)

set(LV_BOOK_TYPE "application/x-lumaveil-book")
set(lv_desktop_src "${CMAKE_CURRENT_LIST_DIR}")
set(lv_desktop_gen "${CMAKE_BINARY_DIR}/generated/desktop")

configure_file("${lv_desktop_src}/mime.xml.in" "${lv_desktop_gen}/${LV_APP_ID}.xml" @ONLY)
configure_file("${lv_desktop_src}/metainfo.xml.in" "${lv_desktop_gen}/${LV_APP_ID}.metainfo.xml" @ONLY)
# The desktop entry is written at install time, when the prefix is known
# (--prefix, or the package's /usr), so that it starts the installed
# executable from any prefix.

install(TARGETS lumaveil RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(CODE "
  set(LV_APP_ID \"${LV_APP_ID}\")
  set(LV_BOOK_TYPE \"${LV_BOOK_TYPE}\")
  set(LV_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/lumaveil\")
  set(lv_entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/${LV_APP_ID}.desktop\")
  message(STATUS \"Installing: \${lv_entry}\")
  configure_file(\"${lv_desktop_src}/app.desktop.in\" \"\${lv_entry}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${lv_entry}\")
")
install(FILES "${lv_desktop_gen}/${LV_APP_ID}.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/mime/packages")
install(FILES "${lv_desktop_gen}/${LV_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${lv_desktop_src}/icon.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
        RENAME "${LV_APP_ID}.svg")

# cpack -G DEB: the dependencies come from the libraries the executable links
# (dpkg-shlibdeps); sound and the hieroglyphs need what no library names.
set(CPACK_PACKAGE_NAME "lumaveil")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Audiobook player with a tunnel visualisation")
set(CPACK_PACKAGE_CONTACT "Lumaveil")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-libav, fonts-noto-core")
include(CPack)
