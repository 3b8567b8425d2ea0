# cmake --install: every program of the suite with its man page and its bash completion, the
# menu's help file, the demo's sources and the user's documents; cpack -G DEB makes a Debian
# package of the same tree.
include(GNUInstallDirs)
# Debian names a package, and its folders under share/, in lower case with hyphens.
set(suite_package assets-suite)
set(suite_share_dir ${CMAKE_INSTALL_DATADIR}/${suite_package})
set(suite_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${suite_package})

# A new program is one more name here (and one entry in completion/suite.bash).
set(suite_programs dblist dbindex hobravin lptswap dbentry dbimport dbexport dbcheck dbbatch menucfg assetgen
                   dbfind dbreport)
foreach(program ${suite_programs})
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # bash-completion loads a program's completion from the file of its name.
  install(FILES ${suite_completion_script} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${program})
endforeach()

# The help file under the name the menu opens, and the demo's sources: the menu in menucfg's text
# form, the help file and the pause script (the sample database is made by assetgen and dbindex).
install(FILES ${CMAKE_SOURCE_DIR}/demo/hobravin.hlp DESTINATION ${suite_share_dir} RENAME hobravin.HLP)
install(FILES ${CMAKE_SOURCE_DIR}/demo/menu.txt ${CMAKE_SOURCE_DIR}/demo/hobravin.hlp DESTINATION ${suite_share_dir}/demo)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/demo/pause DESTINATION ${suite_share_dir}/demo)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/getting-started.md DESTINATION ${suite_doc_dir})

set(CPACK_PACKAGE_NAME ${suite_package})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Asset inventory suite maintainers <maintainers@assets-suite.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text-mode asset inventory programs over one keyed database")
set(CPACK_PACKAGE_DESCRIPTION
    "A listing, an index rebuild, a full-screen menu and a printer port swap that keep their DOS behaviour, files and messages, with tools that enter, import, export, check and generate the records of the same database.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The libraries the programs link, as dpkg-shlibdeps finds them (CPack picks the programs out
# with file); listed where either is missing.
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(FILE_EXECUTABLE file)
if(DPKG_SHLIBDEPS AND FILE_EXECUTABLE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
