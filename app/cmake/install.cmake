# Desktop integration and the installed tree:
#   bin/zetview                       the program
#   <libdir>/zetview/                 its plug-ins (ZET_INSTALL_LIBRARYDIR)
#   share/zetview/                    language files, guides, histories, logos, settings
#   share/applications, share/icons/hicolor, share/metainfo, share/mime/packages
# The program finds share/zetview and its library folder from its own place, so the tree
# works under any prefix; the build folder keeps everything beside the program.
set(ZET_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/zetview)
# The program looks for the installed folders relative to its own.
file(RELATIVE_PATH ZET_DATA_FROM_EXE /p/${CMAKE_INSTALL_BINDIR} /p/${ZET_INSTALL_DATADIR})
file(RELATIVE_PATH ZET_LIBRARY_FROM_EXE /p/${CMAKE_INSTALL_BINDIR} /p/${ZET_INSTALL_LIBRARYDIR})
target_compile_definitions(zetview PRIVATE ZET_DATA_FROM_EXE="${ZET_DATA_FROM_EXE}"
                                           ZET_LIBRARY_FROM_EXE="${ZET_LIBRARY_FROM_EXE}")

set(ZET_DESKTOP_SRC ${CMAKE_CURRENT_SOURCE_DIR}/resources/desktop)
set(ZET_DESKTOP_OUT ${CMAKE_BINARY_DIR}/desktop)

# The desktop entry's MimeType line and the MIME definitions the desktop lacks, from the
# registry: a reader that joins the loader adds its types here by itself.
set(ZET_DESKTOP_FILE ${ZET_DESKTOP_OUT}/zetview.desktop)
set(ZET_MIME_XML ${ZET_DESKTOP_OUT}/zetview.xml)
add_custom_command(
  OUTPUT ${ZET_DESKTOP_FILE} ${ZET_MIME_XML}
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:zetmime>
          -DTEMPLATE=${ZET_DESKTOP_SRC}/zetview.desktop.in -DDESKTOP=${ZET_DESKTOP_FILE}
          -DMIME_XML=${ZET_MIME_XML} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/desktop_entry.cmake
  DEPENDS zetmime ${ZET_DESKTOP_SRC}/zetview.desktop.in
          ${CMAKE_CURRENT_SOURCE_DIR}/cmake/desktop_entry.cmake
  COMMENT "Desktop entry zetview.desktop and shared MIME info zetview.xml")

set(ZET_METAINFO ${ZET_DESKTOP_OUT}/de.ostrel.zetview.metainfo.xml)
configure_file(${ZET_DESKTOP_SRC}/de.ostrel.zetview.metainfo.xml ${ZET_METAINFO} @ONLY)

# The icon at the hicolor theme's usual sizes, rendered from the one drawing.
find_program(ZET_RSVG_CONVERT rsvg-convert REQUIRED)
set(ZET_ICON_SIZES 16 22 24 32 48 64 128 256)
set(ZET_ICONS "")
foreach(size ${ZET_ICON_SIZES})
  set(out ${ZET_DESKTOP_OUT}/icons/${size}/zetview.png)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZET_DESKTOP_OUT}/icons/${size}
    COMMAND ${ZET_RSVG_CONVERT} -w ${size} -h ${size} -o ${out} ${ZET_DESKTOP_SRC}/zetview.svg
    DEPENDS ${ZET_DESKTOP_SRC}/zetview.svg
    COMMENT "Icon ${size}x${size}")
  list(APPEND ZET_ICONS ${out})
endforeach()
add_custom_target(zetview_desktop ALL DEPENDS ${ZET_DESKTOP_FILE} ${ZET_MIME_XML} ${ZET_ICONS})
# Building the program builds everything it installs.
add_dependencies(zetview zetview_desktop)

install(TARGETS zetview RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${ZET_APP_DATA} ${ZET_RES}/OstrelZET.ini DESTINATION ${ZET_INSTALL_DATADIR})
install(FILES ${ZET_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ZET_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${ZET_MIME_XML} DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(FILES ${ZET_DESKTOP_SRC}/zetview.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size ${ZET_ICON_SIZES})
  install(FILES ${ZET_DESKTOP_OUT}/icons/${size}/zetview.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# The Debian package. Its dependencies come from the libraries the program links
# (dpkg-shlibdeps), plus what it loads at run time: Qt's platform plug-ins and the icon
# font the tool bar is drawn from.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zetview)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR OSTREL)
set(CPACK_PACKAGE_CONTACT "OSTREL <support@ostrel.de>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fast image viewer")
set(CPACK_PACKAGE_DESCRIPTION "OSTREL Zetview shows pictures fitted to the window or zoomed, \
pages through multi-page files, plays animated GIFs, rotates, copies and pastes, and steps \
through the pictures of a folder.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.ostrel.de/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-material-design-icons-iconfont")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, qt6-translations-l10n")
if(NOT ZET_SANITIZE)
  set(CPACK_STRIP_FILES ON)
endif()
include(CPack)
