# Start-up's build settings, included by the console's CMakeLists: where the
# installed service and the default configuration live, and the launcher
# and icon that the desktop's menu finds.
find_package(Qt6 REQUIRED COMPONENTS Network)
# The single-instance guard's local socket.
target_link_libraries(bastivo_console_app PUBLIC Qt6::Network)

if(NOT DEFINED BASTIVO_STATE_DIR)
  set(BASTIVO_STATE_DIR "/var/lib/bastivo")
endif()
# The installed default is looked for next to the program first, so that a
# console installed at another prefix (a package's /usr, `--prefix /opt/x`)
# finds the one installed with it.
file(RELATIVE_PATH default_config_from_program "/prefix/${CMAKE_INSTALL_BINDIR}"
     "/prefix/${CMAKE_INSTALL_DATADIR}/bastivo/config.xml")
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/base_dir.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  BASTIVO_SERVICE_DIR="${BASTIVO_STATE_DIR}"
  BASTIVO_DEFAULT_CONFIG_FROM_PROGRAM="${default_config_from_program}"
  BASTIVO_DEFAULT_CONFIG="${CMAKE_INSTALL_FULL_DATADIR}/bastivo/config.xml"
  BASTIVO_SOURCE_CONFIG="${PROJECT_SOURCE_DIR}/data/config.xml"
  BASTIVO_BUILD_DIR="${PROJECT_BINARY_DIR}")

# The launcher names the program by the prefix of the install run.
install(CODE "set(BASTIVO_FULL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
set(launcher \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/bastivo.desktop\")
configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/bastivo.desktop.in\" \"\${launcher}\" @ONLY)
message(STATUS \"Installing: \${launcher}\")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${launcher}\")" COMPONENT console)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/resources/bastivo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT console)
