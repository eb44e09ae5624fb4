# What `cmake --install` puts where.
install(TARGETS quorvin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
