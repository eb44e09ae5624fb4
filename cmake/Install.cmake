# What `cmake --install` puts where, under the install prefix:
#
#   bin/quorvin                               the program
#   bin/quorvin-sim                           the program on the simulated module
#   bin/quorvin-history                       the record's viewer
#   bin/quorvinctl                            the control socket's client
#   <libdir>/quorvin/libd2xx.so.1             the serial driver library
#   <libdir>/quorvin/sim/libd2xx.so.1         the simulated module's driver library
#   share/applications/<app id>.desktop       the desktop menu entry
#   share/applications/<app id>.history.desktop  the viewer's menu entry
#   share/metainfo/<app id>.metainfo.xml      its AppStream entry
#   share/icons/hicolor/scalable/apps/quorvin.svg, .../48x48/apps/quorvin.png
#   lib/udev/rules.d/60-quorvin.rules         serial-port access for the module's bridge
#   lib/systemd/system/quorvin.service, quorvin@.service   the service's units
#   share/quorvin/upgrade.html                the page the Upgrade label opens
#   share/quorvin/webpict.html                the web page that shows Webpict.jpg
#   share/doc/quorvin/README.md               the README
#   share/doc/quorvin/docs/                   the documentation's pages, the
#                                             screenshots and files they link
#   share/doc/quorvin/examples/               the Prometheus alert rules (the
#                                             status's and the alarms') and the
#                                             Alertmanager example, where a
#                                             lab's configuration may name them
#   share/doc/quorvin/grafana/                the Grafana dashboards (InfluxDB,
#                                             Prometheus)
#   share/man/man1/quorvin.1, quorvin-sim.1, quorvin-history.1, quorvinctl.1
#                                             the manual pages
#
# The driver libraries share one soname, so each sits in a private folder and
# the program finds the serial one through its RUNPATH ($ORIGIN-relative, so
# the tree can be moved or installed with another --prefix). RUNPATH is read
# after LD_LIBRARY_PATH, which is how quorvin-sim and any other library with
# the same ten functions get in front.
#
# The top-level CMakeLists.txt includes this file after every target.


function(quorvin_install_rules)
  set(driver_dir ${CMAKE_INSTALL_LIBDIR}/quorvin)
  set(sim_dir ${driver_dir}/sim)
  file(RELATIVE_PATH bin_to_driver ${CMAKE_INSTALL_FULL_BINDIR}
       ${CMAKE_INSTALL_FULL_LIBDIR}/quorvin)

  # The build tree keeps CMake's own RUNPATH (the build folders); only the
  # installed copy is rewritten.
  set_target_properties(quorvin PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_driver}")
  install(TARGETS quorvin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The soname link only: nothing links against these at build time.
  install(TARGETS d2xx_serial LIBRARY DESTINATION ${driver_dir} NAMELINK_SKIP)
  install(TARGETS d2xx_sim LIBRARY DESTINATION ${sim_dir} NAMELINK_SKIP)

  # The viewer links no driver library: nothing to find beside it.
  install(TARGETS quorvin-history RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS quorvinctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS quorvin-web RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # quorvin-sim finds its way from wherever it was installed or moved to.
  quorvin_sim_launcher(${CMAKE_BINARY_DIR}/install/quorvin-sim ${bin_to_driver}/sim)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/install/quorvin-sim DESTINATION ${CMAKE_INSTALL_BINDIR})

  set(packaging ${PROJECT_SOURCE_DIR}/packaging)
  install(FILES ${packaging}/quorvin.desktop RENAME ${QUORVIN_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${packaging}/quorvin-history.desktop RENAME ${QUORVIN_APP_ID}.history.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_BINARY_DIR}/share/metainfo/${QUORVIN_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${packaging}/quorvin.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${packaging}/quorvin-48.png RENAME quorvin.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps)
  if(QUORVIN_UDEV_RULES_DIR)
    install(FILES ${packaging}/60-quorvin.rules DESTINATION ${QUORVIN_UDEV_RULES_DIR})
  endif()
  if(QUORVIN_SYSTEMD_UNIT_DIR)
    install(FILES ${CMAKE_BINARY_DIR}/share/systemd/quorvin.service
                  ${CMAKE_BINARY_DIR}/share/systemd/quorvin@.service
                  ${CMAKE_BINARY_DIR}/share/systemd/quorvin-web.service
            DESTINATION ${QUORVIN_SYSTEMD_UNIT_DIR})
  endif()
  install(FILES ${CMAKE_BINARY_DIR}/share/quorvin/upgrade.html ${PROJECT_SOURCE_DIR}/docs/webpict.html
          DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvin)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The pages beside the README with what they link, so that the links
  # hold in the installed tree too.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
          FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "*.yml")
  install(FILES ${PROJECT_SOURCE_DIR}/docs/prometheus/quorvin.rules.yml
                ${PROJECT_SOURCE_DIR}/docs/alarms/quorvin-alarms.rules.yml
                ${PROJECT_SOURCE_DIR}/docs/alarms/alertmanager.yml
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  # The Grafana dashboards (docs/influxdb.md), where a lab imports them from.
  install(FILES ${PROJECT_SOURCE_DIR}/docs/grafana/quorvin-influxdb.json
                ${PROJECT_SOURCE_DIR}/docs/grafana/quorvin-prometheus.json
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/grafana)
  # The service's network for MQTT: a drop-in to copy, never on by itself.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/mqtt-network.conf
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  install(FILES ${CMAKE_BINARY_DIR}/share/man/man1/quorvin.1
                ${CMAKE_BINARY_DIR}/share/man/man1/quorvin-sim.1
                ${CMAKE_BINARY_DIR}/share/man/man1/quorvin-history.1
                ${CMAKE_BINARY_DIR}/share/man/man1/quorvinctl.1
                ${CMAKE_BINARY_DIR}/share/man/man1/quorvin-web.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

quorvin_install_rules()
