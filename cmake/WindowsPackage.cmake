# The Windows program as a portable folder (ZIP) and a per-user installer (NSIS): the executable with the Qt
# DLLs and plugins it loads, the MinGW runtime, and the licence texts of what ships.

install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets> DESTINATION .)
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)
install(FILES $<TARGET_FILE:Qt6::QICOPlugin> DESTINATION imageformats)

# The C++ runtime of the posix thread model, found where the compiler keeps it.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE libstdcxx_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgcc_s_seh-1.dll
                OUTPUT_VARIABLE libgcc_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
find_file(libwinpthread_dll libwinpthread-1.dll PATHS /usr/x86_64-w64-mingw32/lib NO_DEFAULT_PATH REQUIRED)
foreach(dll ${libstdcxx_dll} ${libgcc_dll})
  if(NOT IS_ABSOLUTE "${dll}" OR NOT EXISTS "${dll}")
    message(FATAL_ERROR "MinGW runtime DLL not found: ${dll}")
  endif()
endforeach()
install(FILES ${libstdcxx_dll} ${libgcc_dll} ${libwinpthread_dll} DESTINATION .)

# Everything shipped is stripped: the libraries as built and as Debian ships them carry their symbols. Then, when
# a code-signing certificate is configured (cmake/sign-windows), every binary is signed, ours and the libraries.
install(CODE "
  file(GLOB_RECURSE binaries \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*.dll\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*.exe\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*.com\")
  execute_process(COMMAND ${CMAKE_STRIP} --strip-unneeded \${binaries} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/cmake/sign-windows \${binaries} COMMAND_ERROR_IS_FATAL ANY)
")

# Licences: the Debian copyright files of the sources the libraries were built from, and the licence texts
# they refer to.
set(licences
  "Qt 6 (LGPL-3)=/usr/share/doc/libqt6core6/copyright"
  "OpenSSL=/usr/share/doc/libssl3/copyright"
  "curl=/usr/share/doc/libcurl4/copyright"
  "expat=/usr/share/doc/libexpat1/copyright"
  "MinGW-w64 runtime=/usr/share/doc/mingw-w64-common/copyright"
  "GCC runtime=/usr/share/doc/gcc-mingw-w64-base/copyright")
foreach(entry ${licences})
  string(REGEX REPLACE "=.*" "" name "${entry}")
  string(REGEX REPLACE ".*=" "" file "${entry}")
  install(FILES ${file} DESTINATION licences RENAME "${name}.txt")
endforeach()
install(FILES /usr/share/common-licenses/LGPL-3 /usr/share/common-licenses/GPL-3 DESTINATION licences)

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_NAME baixar-xml)
set(CPACK_PACKAGE_VENDOR baixar-xml)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Fetches the XML file of one electronic fiscal document (DF-e)")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY baixar-xml)
set(CPACK_PACKAGE_EXECUTABLES baixar-xml baixar-xml)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)

set(CPACK_NSIS_PACKAGE_NAME baixar-xml)
set(CPACK_NSIS_DISPLAY_NAME baixar-xml)
set(CPACK_NSIS_INSTALL_ROOT "$LOCALAPPDATA\\\\Programs")
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/resources/baixar-xml.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/resources/baixar-xml.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME baixar-xml.exe)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# The check-up in its window, for the support desk, beside the program's own entry.
set(CPACK_NSIS_CREATE_ICONS_EXTRA
    "CreateShortCut '$SMPROGRAMS\\$STARTMENU_FOLDER\\Diagnóstico de conexão (baixar-xml).lnk' '$INSTDIR\\baixar-xml.exe' '--diagnostico --janela'")
set(CPACK_NSIS_DELETE_ICONS_EXTRA "Delete '$SMPROGRAMS\\$MUI_TEMP\\Diagnóstico de conexão (baixar-xml).lnk'")

# CMake's installer template makes a 32-bit installer for administrators; the same template, made 64-bit and
# per-user (no administrator, Start menu and uninstall entry of the current user), is used instead.
file(READ ${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in nsis_template)
string(REPLACE "RequestExecutionLevel admin" "RequestExecutionLevel user" nsis_template "${nsis_template}")
string(REPLACE "SetShellVarContext all" "SetShellVarContext current" nsis_template "${nsis_template}")
# After its first line: the template starts with a byte order mark, which must stay first.
string(FIND "${nsis_template}" "\n" first_line_end)
string(SUBSTRING "${nsis_template}" 0 ${first_line_end} first_line)
string(SUBSTRING "${nsis_template}" ${first_line_end} -1 rest)
# The uninstaller it writes and the installer itself are signed as they are made, when signing is configured.
set(sign "${PROJECT_SOURCE_DIR}/cmake/sign-windows")
file(WRITE ${PROJECT_BINARY_DIR}/nsis/NSIS.template.in
     "${first_line}\nTarget amd64-unicode\n!uninstfinalize '\"${sign}\" \"%1\"'\n!finalize '\"${sign}\" \"%1\"'${rest}")
list(PREPEND CMAKE_MODULE_PATH ${PROJECT_BINARY_DIR}/nsis)

include(CPack)
