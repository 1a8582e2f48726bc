# A Debian package of the executable, its desktop entry, icons, manual page, changelog and copyright file,
# made to Debian's conventions: stripped, Depends computed from the libraries the executable links.

set(compressed ${PROJECT_BINARY_DIR}/debian-doc)
file(MAKE_DIRECTORY ${compressed})
add_custom_command(OUTPUT ${compressed}/baixar-xml.1.gz ${compressed}/changelog.gz
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/resources/baixar-xml.1 > ${compressed}/baixar-xml.1.gz
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/resources/debian/changelog > ${compressed}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/resources/baixar-xml.1 ${PROJECT_SOURCE_DIR}/resources/debian/changelog
  VERBATIM)
add_custom_target(debian-doc ALL DEPENDS ${compressed}/baixar-xml.1.gz ${compressed}/changelog.gz)
install(FILES ${compressed}/baixar-xml.1.gz DESTINATION share/man/man1)
install(FILES ${compressed}/changelog.gz ${PROJECT_SOURCE_DIR}/resources/debian/copyright
        DESTINATION share/doc/baixar-xml)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME baixar-xml)
set(CPACK_PACKAGE_VENDOR "baixar-xml")
set(CPACK_PACKAGE_CONTACT "baixar-xml developers <dev@baixar-xml.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Fetches the XML file of one electronic fiscal document (DF-e)")
# CPack puts the summary before it as the synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A desktop utility that a host business system (an ERP) starts with a
company's CNPJ, the access key of one electronic fiscal document and a
destination folder. It downloads the document's XML file over HTTPS from the
maker's document server and, when the document is not there yet, asks the
server's distribution query service to obtain it and downloads it again.
A wait window shows the key while it works and message boxes name failures.
A file is only ever replaced by a complete, well-formed XML document.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
