# cmake --install: every program of the suite with its man page.
include(GNUInstallDirs)
foreach(program dblist dbindex hobravin lptswap dbentry dbimport dbexport dbcheck dbbatch menucfg assetgen
                dbfind dbreport)
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
