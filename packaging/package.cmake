# What a sysop installs: the door and its tools (`cmake --install`), and the
# Debian packages made from a build with `cpack -G DEB` (packaging/build_deb.sh):
#   cyclone     the programs, the systemd unit and its settings; its scripts
#               make the service's user and board directory
#   varnok-dev  the kit for door authors (find_package(Varnok))
# both beneath CYCLONE_PACKAGE_PREFIX.
include(GNUInstallDirs)

set(CYCLONE_PACKAGE_PREFIX /opt/cyclone CACHE PATH "Where the Debian packages install")
set(CYCLONE_BINDIR ${CYCLONE_PACKAGE_PREFIX}/${CMAKE_INSTALL_BINDIR})

install(TARGETS door nodehost launch boardfile screendump
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)

# The unit and its settings go where systemd and the sysop look for them,
# outside the prefix: the package installs them, a plain `cmake --install`
# leaves /lib and /etc alone.
set(packaging ${CMAKE_SOURCE_DIR}/packaging)
configure_file(${packaging}/cyclone.service.in ${CMAKE_BINARY_DIR}/packaging/cyclone.service @ONLY)
configure_file(${packaging}/cyclone.default.in ${CMAKE_BINARY_DIR}/packaging/cyclone @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/cyclone.service DESTINATION /lib/systemd/system
        COMPONENT service EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_BINARY_DIR}/packaging/cyclone DESTINATION /etc/default
        COMPONENT service EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cyclone)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Cyclone sysops <root@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CYCLONE_PACKAGE_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs service kit)
set(CPACK_COMPONENT_PROGRAMS_GROUP cyclone)
set(CPACK_COMPONENT_SERVICE_GROUP cyclone)
set(CPACK_COMPONENT_KIT_GROUP dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CYCLONE_PACKAGE_NAME cyclone)
string(CONCAT CPACK_DEBIAN_CYCLONE_DESCRIPTION
       "Cyclone, a door for PC-Express boards, and its node host\n"
       "The door on its virtual PC, the node host (telnet callers on nodes, the\n"
       "sysop's consoles in tmux) as the cyclone service, and the board bridges.")
set(CPACK_DEBIAN_CYCLONE_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_CYCLONE_PACKAGE_DEPENDS "tmux, passwd")
set(CPACK_DEBIAN_CYCLONE_PACKAGE_CONTROL_EXTRA
    ${packaging}/postinst ${packaging}/prerm ${packaging}/postrm ${packaging}/conffiles)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME varnok-dev)
string(CONCAT CPACK_DEBIAN_DEV_DESCRIPTION
       "The VARNOK door kit for door authors\n"
       "Static libraries, headers and the CMake package Varnok for doors built\n"
       "on the kit (find_package(Varnok) with CMAKE_PREFIX_PATH=${CYCLONE_PACKAGE_PREFIX}).")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libtelnet-dev, pkg-config")
include(CPack)
