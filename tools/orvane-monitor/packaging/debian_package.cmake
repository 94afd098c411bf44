# `cpack -G DEB` in the build folder: orvane-monitor as a Debian package that lintian accepts.
# Debian wants a copyright file and a compressed changelog in the package's doc folder.
set(ORVANE_DEB_DOC_STAGE ${CMAKE_CURRENT_BINARY_DIR}/deb-doc)
file(MAKE_DIRECTORY ${ORVANE_DEB_DOC_STAGE})
string(TIMESTAMP ORVANE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
# A fixed date where SOURCE_DATE_EPOCH is set, so the same tree gives the same package.
file(WRITE ${ORVANE_DEB_DOC_STAGE}/changelog.Debian
     "orvane-monitor (${PROJECT_VERSION}-1) unstable; urgency=medium\n\n"
     "  * Built from the Orvane tree.\n\n"
     " -- Orvane developers <orvane@lists.orvane.invalid>  ${ORVANE_CHANGELOG_DATE}\n")
execute_process(COMMAND gzip -9n -c ${ORVANE_DEB_DOC_STAGE}/changelog.Debian
                OUTPUT_FILE ${ORVANE_DEB_DOC_STAGE}/changelog.Debian.gz)
install(FILES ${ORVANE_DEB_DOC_STAGE}/changelog.Debian.gz DESTINATION ${ORVANE_MONITOR_DOC_DIR}
        COMPONENT monitor)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${ORVANE_MONITOR_DOC_DIR}
        RENAME copyright COMPONENT monitor)

install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian/orvane-monitor
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT monitor)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane-monitor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The first packaging of each version: a Debian revision, as for any package not built by
# Debian itself.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_CONTACT "Orvane developers <orvane@lists.orvane.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "polls Orvane sensor nodes and bridges them to MQTT")
# Below the summary above.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "orvane-monitor reads temperature, humidity and pressure from Orvane nodes\n"
    "over their Bluetooth serial links, prints or logs them as CSV, switches\n"
    "their outputs, and publishes them to an MQTT broker with Home Assistant\n"
    "discovery, and serves a live page and Prometheus metrics. A systemd unit\n"
    "runs it as a service for many nodes.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ORVANE_PROJECT_URL})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# orvane-plot-log draws with gnuplot; the monitor runs without it.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS gnuplot-nox)
# What Debian's packaging helpers would do for the unit: reload systemd, stop before removal,
# restart on upgrade, and on purge remove what the service made. The service is not enabled
# or started at install, since it needs the admin's config first.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/maintainer/postinst
    ${CMAKE_CURRENT_LIST_DIR}/maintainer/prerm ${CMAKE_CURRENT_LIST_DIR}/maintainer/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries it links, as dpkg-shlibdeps finds them (dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The page's plot is Debian's, served from where libjs-dygraphs puts it.
get_property(orvane_monitor_web GLOBAL PROPERTY ORVANE_MONITOR_WEB)
if(orvane_monitor_web)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS libjs-dygraphs)
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL monitor)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS OFF)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
