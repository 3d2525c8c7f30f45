# The Debian package, built by CPack (cpack -G DEB in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr; scripts/package-test.sh does it): qvhost with
# its manual page and bash completion, the packs and their descriptions, the
# LV2 bundle and the documentation, all in one package.
install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)
if(EXISTS ${PROJECT_SOURCE_DIR}/docs/modules)
  install(DIRECTORY docs/modules DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)
endif()

set(CPACK_PACKAGE_NAME qv-modules)
set(CPACK_PACKAGE_VENDOR "The QV modules developers")
set(CPACK_PACKAGE_CONTACT "The QV modules developers <qv-modules@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Audio and MIDI modules: speaker cabinets, filters, envelopes, MIDI tools, a delay network")
set(CPACK_PACKAGE_DESCRIPTION "The QV module packs with qvhost, which lists, renders, plots, \
checks and plays them and patches of them (offline or live on JACK), and an LV2 bundle of \
the modules for DAWs.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnuplot-nox, graphviz, jackd2, lv2-host")
set(CPACK_STRIP_FILES ON)
include(CPack)
