# `make install` lays the program out as one folder, the form the updater replaces whole:
#   <prefix>/workers                      the program
#   <prefix>/bundled-resources/python-backend/   the packaged backend's slot
#   <prefix>/workers.desktop              the launcher (also the workers:// link handler)
#   <prefix>/icons/                       the launcher's icon
#   <prefix>/.workers-installation        the marker the updater looks for
# An update is a minisign-signed tar archive of such a folder.
if(NOT TARGET workers)
  return()
endif()
install(TARGETS workers RUNTIME DESTINATION .)
install(DIRECTORY DESTINATION bundled-resources/python-backend)
install(FILES ${PROJECT_SOURCE_DIR}/icons/128x128.png DESTINATION icons RENAME workers.png)
install(CODE [[
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  file(WRITE "${root}/.workers-installation" "1\n")
  # Desktop Entry quoting: the path in double quotes, with " ` $ and \ escaped, and the
  # backslashes of that escaping doubled again for the file's own string rules.
  set(program "${CMAKE_INSTALL_PREFIX}/workers")
  string(REPLACE "\\" "\\\\\\\\" program "${program}")
  foreach(c "\"" "`" "$")
    string(REPLACE "${c}" "\\\\${c}" program "${program}")
  endforeach()
  file(WRITE "${root}/workers.desktop"
"[Desktop Entry]
Type=Application
Name=Tavix
Exec=\"${program}\" %u
Icon=${CMAKE_INSTALL_PREFIX}/icons/workers.png
Terminal=false
Categories=Network;Office;
MimeType=x-scheme-handler/workers;
StartupWMClass=Tavix
")
]])
