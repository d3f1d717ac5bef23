# Start-up's build settings, included by the console's CMakeLists: where the
# installed service and the default configuration live, and the launcher
# and icon that the desktop's menu finds.
find_package(Qt6 REQUIRED COMPONENTS Network)
# The single-instance guard's local socket.
target_link_libraries(bastivo_console_app PUBLIC Qt6::Network)

if(NOT DEFINED BASTIVO_STATE_DIR)
  set(BASTIVO_STATE_DIR "/var/lib/bastivo")
endif()
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/base_dir.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  BASTIVO_SERVICE_DIR="${BASTIVO_STATE_DIR}"
  BASTIVO_DEFAULT_CONFIG="${CMAKE_INSTALL_FULL_DATADIR}/bastivo/config.xml"
  BASTIVO_SOURCE_CONFIG="${PROJECT_SOURCE_DIR}/data/config.xml"
  BASTIVO_BUILD_DIR="${PROJECT_BINARY_DIR}")

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/bastivo.desktop.in ${CMAKE_CURRENT_BINARY_DIR}/bastivo.desktop @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/bastivo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/resources/bastivo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps OPTIONAL)
