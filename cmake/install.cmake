# What `cmake --install` puts where, the man pages built from their scdoc
# sources, and the Debian package that CPack makes from the same rules.
include(GNUInstallDirs)

find_program(SCDOC scdoc REQUIRED)
find_program(GZIP gzip REQUIRED)
set(YARRA_MAN_DIR ${PROJECT_BINARY_DIR}/man)
set(man_outputs)
foreach(page yarra.1 yarra-serve.1)
  configure_file(${PROJECT_SOURCE_DIR}/doc/${page}.scd ${YARRA_MAN_DIR}/${page}.scd @ONLY)
  add_custom_command(OUTPUT ${YARRA_MAN_DIR}/${page} ${YARRA_MAN_DIR}/${page}.gz
    COMMAND sh -c "'${SCDOC}' < '${page}.scd' > '${page}' && '${GZIP}' -9nkf '${page}'"
    WORKING_DIRECTORY ${YARRA_MAN_DIR}
    DEPENDS ${YARRA_MAN_DIR}/${page}.scd
    COMMENT "Building the man page ${page}"
    VERBATIM)
  list(APPEND man_outputs ${YARRA_MAN_DIR}/${page} ${YARRA_MAN_DIR}/${page}.gz)
endforeach()
add_custom_target(man ALL DEPENDS ${man_outputs})

install(TARGETS yarra yarra-serve RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# yarra loads its network module from here, by its own path (lib/service/CMakeLists.txt).
install(TARGETS yarra_net_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/yarra)
install(FILES ${YARRA_MAN_DIR}/yarra.1.gz ${YARRA_MAN_DIR}/yarra-serve.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion loads a command's completion by the command's name.
foreach(command yarra yarra-serve)
  install(FILES ${PROJECT_SOURCE_DIR}/completions/yarra.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${command})
endforeach()
# Debian's zsh searches vendor-completions below /usr and site-functions
# below /usr/local only. The prefix is known at install time alone (cpack
# and `cmake --install --prefix` choose it then), so the folder is picked
# there.
install(CODE [[
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(yarra_zsh_dir share/zsh/vendor-completions)
  else()
    set(yarra_zsh_dir share/zsh/site-functions)
  endif()
]])
install(FILES ${PROJECT_SOURCE_DIR}/completions/_yarra DESTINATION "\${yarra_zsh_dir}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME yarra)
set(CPACK_PACKAGE_CONTACT "yarra developers <yarra@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps the translations of a documentation project up to date")
set(CPACK_PACKAGE_DESCRIPTION
  "yarra finds the Markdown and YAML files of a documentation project that are new or changed since its last run, sends them to a translation service, and writes the translations it streams back. yarra-serve is a local service that pseudo-translates, for trying it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
# The library packages come from the programs' links, as dpkg-shlibdeps
# finds them; the certificates are what the https:// service is checked
# against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
include(CPack)
