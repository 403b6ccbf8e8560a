# Package installation: the loader manifest, resume entries, the installer
# command lines, runs and queries.
qr_add_test(install_units_test
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/loader_manifest_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/resume_entries_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/msiexec_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/installer_queries_test.cpp
    LIBS qr_bootstrapper
    DEPENDS qrargslog
    TIMEOUT 120)
