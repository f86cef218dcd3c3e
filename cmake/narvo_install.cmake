# What `cmake --install` puts under the prefix: the two programs (system
# daemons, so sbin, beside their section-8 page), the manual pages, and the
# README with the sample configurations as documentation.
include(GNUInstallDirs)

install(TARGETS narvo narvo-single RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/man/narvo.8 ${CMAKE_SOURCE_DIR}/man/narvo-single.8
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${CMAKE_SOURCE_DIR}/man/narvo.cfg.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
file(GLOB narvo_examples CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/*.cfg)
install(FILES ${narvo_examples} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
