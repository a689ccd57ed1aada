# Run at install time: KWin's screenshot entry names the program by its
# absolute path, which only the prefix chosen then (cmake --install --prefix)
# gives. Quoted where the path has a space, as desktop entries want.
set(exec "${CMAKE_INSTALL_PREFIX}/${KESTRELPIX_BINDIR}/kestrelpix")
if(exec MATCHES " ")
    set(exec "\"${exec}\"")
endif()
set(KESTRELPIX_SCREENSHOT_EXEC "${exec}")
configure_file(${KESTRELPIX_ENTRY_TEMPLATE} ${KESTRELPIX_ENTRY_STAGING}/kestrelpix-screenshot.desktop @ONLY)
file(INSTALL ${KESTRELPIX_ENTRY_STAGING}/kestrelpix-screenshot.desktop
     DESTINATION "${CMAKE_INSTALL_PREFIX}/${KESTRELPIX_DATADIR}/applications")
