# app/platform (Qt 6 Widgets), the program and the files that ship beside it.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)

file(GLOB ZET_PLATFORM_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/platform/*.h)
add_library(zetplatform STATIC ${ZET_PLATFORM_SOURCES})
set_target_properties(zetplatform PROPERTIES AUTOMOC ON)
target_link_libraries(zetplatform PUBLIC zetcore Qt6::Widgets)

# Everything the program needs at run time sits in one folder: the executable, the
# language files, the settings file and the quick-start guides.
set(ZET_APP_OUT ${CMAKE_BINARY_DIR}/app)

add_executable(zetview main.cpp)
target_link_libraries(zetview PRIVATE zetplatform)
set_target_properties(zetview PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZET_APP_OUT})

set(ZET_RES ${CMAKE_CURRENT_SOURCE_DIR}/resources)
# ZET_APP_DATA: the generated files that ship with the program (installed to its data
# folder); ZET_APP_FILES: what else the build folder needs.
set(ZET_APP_DATA "")
set(ZET_APP_FILES "")

# Language files: German and English in Windows-1252, Greek in UTF-16 LE; kept as UTF-8
# in the tree.
foreach(entry "DE;ansi" "EN;ansi" "EL;utf16le")
  list(GET entry 0 code)
  list(GET entry 1 encoding)
  set(out ${ZET_APP_OUT}/OstrelZET_${code}.lng)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:zettextconv> ${encoding} ${ZET_RES}/lang/OstrelZET_${code}.lng.txt ${out}
    DEPENDS zettextconv ${ZET_RES}/lang/OstrelZET_${code}.lng.txt
    COMMENT "Language file OstrelZET_${code}.lng")
  list(APPEND ZET_APP_DATA ${out})
endforeach()

# The settings file is the user's once the program has run: copy it only when it is not
# there yet, never over the user's window state.
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/ini.stamp
  COMMAND ${CMAKE_COMMAND} -DSRC=${ZET_RES}/OstrelZET.ini -DDST=${ZET_APP_OUT}/OstrelZET.ini
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/copy_if_missing.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_CURRENT_BINARY_DIR}/ini.stamp
  DEPENDS ${ZET_RES}/OstrelZET.ini
  COMMENT "Settings file OstrelZET.ini")
list(APPEND ZET_APP_FILES ${CMAKE_CURRENT_BINARY_DIR}/ini.stamp)

# Quick-start guides, rendered to PDF by Qt's PDF writer from the text in the tree.
add_executable(zetquickstart tools/quickstart_pdf.cpp)
target_link_libraries(zetquickstart PRIVATE Qt6::Gui)
foreach(code DE EN)
  set(out ${ZET_APP_OUT}/OstrelZET_QuickStart_${code}.pdf)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:zetquickstart> ${ZET_RES}/quickstart/QuickStart_${code}.txt ${out}
    DEPENDS zetquickstart ${ZET_RES}/quickstart/QuickStart_${code}.txt
    COMMENT "Quick-start guide OstrelZET_QuickStart_${code}.pdf")
  list(APPEND ZET_APP_DATA ${out})
endforeach()

# Program histories, opened from the about box, rendered the same way.
foreach(code DE EN)
  string(TOLOWER ${code} lower)
  set(out ${ZET_APP_OUT}/history_ostrel_zet_${lower}.pdf)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:zetquickstart> ${ZET_RES}/history/History_${code}.txt ${out}
    DEPENDS zetquickstart ${ZET_RES}/history/History_${code}.txt
    COMMENT "Program history history_ostrel_zet_${lower}.pdf")
  list(APPEND ZET_APP_DATA ${out})
endforeach()

# The logos the about box shows.
add_executable(zetlogos tools/logos_png.cpp)
target_link_libraries(zetlogos PRIVATE Qt6::Gui)
set(ZET_LOGOS ${ZET_APP_OUT}/OstrelZET.png ${ZET_APP_OUT}/Ostrel_3_1.png)
add_custom_command(
  OUTPUT ${ZET_LOGOS}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:zetlogos> ${ZET_LOGOS}
  DEPENDS zetlogos
  COMMENT "Logos OstrelZET.png and Ostrel_3_1.png")
list(APPEND ZET_APP_DATA ${ZET_LOGOS})

add_custom_target(zetview_files ALL DEPENDS ${ZET_APP_FILES} ${ZET_APP_DATA})
add_dependencies(zetview zetview_files)
