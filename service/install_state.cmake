# Run by `cmake --install`: prepares the service's base directory without
# ever overwriting what the administrator has there. With DESTDIR set (a
# package being staged) only the directories and the default configuration
# are laid out; the service user is the package's business then.
set(state "$ENV{DESTDIR}${BASTIVO_STATE_DIR}")
foreach(dir "" "/logfiles" "/logfiles/access" "/logfiles/attack" "/ssl" "/auth")
  file(MAKE_DIRECTORY "${state}${dir}")
endforeach()
if(NOT EXISTS "${state}/config.xml")
  file(COPY_FILE "$ENV{DESTDIR}${BASTIVO_DEFAULT_CONFIG}" "${state}/config.xml")
  message(STATUS "Installing: ${state}/config.xml (the default configuration)")
else()
  message(STATUS "Keeping: ${state}/config.xml")
endif()

if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT uid STREQUAL "0")
  message(STATUS "Not root: create the system user ${BASTIVO_SERVICE_USER} and give it ${state} yourself")
  return()
endif()
execute_process(COMMAND id -u ${BASTIVO_SERVICE_USER} RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
if(missing)
  execute_process(COMMAND useradd --system --home-dir ${BASTIVO_STATE_DIR} --no-create-home
                          --shell /usr/sbin/nologin --user-group ${BASTIVO_SERVICE_USER}
                  RESULT_VARIABLE failed)
  if(failed)
    message(WARNING "Could not create the system user ${BASTIVO_SERVICE_USER}")
    return()
  endif()
  message(STATUS "Created the system user ${BASTIVO_SERVICE_USER}")
endif()
# The service writes its logs and the site profile here; keys and password
# files stay readable by the service only.
execute_process(COMMAND chown -R ${BASTIVO_SERVICE_USER}:${BASTIVO_SERVICE_USER} "${state}")
execute_process(COMMAND chmod 0750 "${state}" "${state}/ssl" "${state}/auth")
