# Run by `cmake --install` and by cpack (which installs into a staging
# directory): writes the systemd unit for the prefix of this install run and
# lays out the service's base directory with service/setup_state.sh, in one
# of three ways:
# - on this system at the configured prefix (`sudo cmake --install build`):
#   the directories and links, the system user, owners and modes, and
#   config.xml when there is none; as root only (otherwise it says what is
#   left to do);
# - into a staging directory (DESTDIR, as a package is made): the
#   directories and links below it, as the package ships them; the user,
#   the owners and config.xml are the package's postinst's to make on the
#   machine it is installed on;
# - at another prefix without DESTDIR (`--prefix /opt/x`): nothing outside
#   the prefix.
function(bastivo_full_path path out)
  if(IS_ABSOLUTE "${path}")
    set(${out} "${path}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${path}" PARENT_SCOPE)
  endif()
endfunction()

bastivo_full_path("${BASTIVO_SBINDIR}" BASTIVO_FULL_SBINDIR)
bastivo_full_path("${BASTIVO_SYSTEMD_UNIT_DIR}" unit_dir)
bastivo_full_path("${BASTIVO_DATADIR}/bastivo/config.xml" default_config)
set(unit "$ENV{DESTDIR}${unit_dir}/quillon.service")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${unit_dir}")
configure_file("${BASTIVO_UNIT_TEMPLATE}" "${unit}" @ONLY)
message(STATUS "Installing: ${unit}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unit}")
# The unit answers to the program's name before it is enabled too (its
# Alias= makes the same link in /etc once it is).
set(alias "$ENV{DESTDIR}${unit_dir}/bastivod.service")
file(CREATE_LINK quillon.service "${alias}" SYMBOLIC)
message(STATUS "Installing: ${alias} -> quillon.service")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${alias}")

set(layout "${BASTIVO_STATE_DIR}" "${BASTIVO_LOG_DIR}" "${BASTIVO_SSL_DIR}" "${BASTIVO_LOG_LINK}" "${BASTIVO_SSL_LINK}")
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  execute_process(COMMAND sh -c ". \"$0\" && bastivo_lay_out \"$@\"" "${BASTIVO_SETUP_STATE}" "$ENV{DESTDIR}" ${layout}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Could not lay out $ENV{DESTDIR}${BASTIVO_STATE_DIR}")
  endif()
  message(STATUS "Installing: $ENV{DESTDIR}${BASTIVO_STATE_DIR} (directories and links; the user, owners and config.xml are made where the package is installed)")
  return()
endif()

cmake_path(SET this_prefix NORMALIZE "${CMAKE_INSTALL_PREFIX}/")
cmake_path(SET configured_prefix NORMALIZE "${BASTIVO_CONFIGURED_PREFIX}/")
if(NOT this_prefix STREQUAL configured_prefix)
  message(STATUS "Installing into ${CMAKE_INSTALL_PREFIX}, not the configured ${BASTIVO_CONFIGURED_PREFIX}: "
                 "the base directory ${BASTIVO_STATE_DIR} and the system user ${BASTIVO_SERVICE_USER} are left alone")
  return()
endif()

execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT uid STREQUAL "0")
  message(STATUS "Not root: create the system user ${BASTIVO_SERVICE_USER} and the base directory "
                 "${BASTIVO_STATE_DIR} yourself, or install again as root")
  return()
endif()
if(EXISTS "${BASTIVO_STATE_DIR}/config.xml" OR IS_SYMLINK "${BASTIVO_STATE_DIR}/config.xml")
  message(STATUS "Keeping: ${BASTIVO_STATE_DIR}/config.xml")
else()
  message(STATUS "Installing: ${BASTIVO_STATE_DIR}/config.xml (the default configuration)")
endif()
execute_process(COMMAND sh -c ". \"$0\" && bastivo_set_up '' \"$@\"" "${BASTIVO_SETUP_STATE}" ${layout}
                        "${BASTIVO_SERVICE_USER}" "${default_config}"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "Could not set up ${BASTIVO_STATE_DIR} and the system user ${BASTIVO_SERVICE_USER}")
endif()
