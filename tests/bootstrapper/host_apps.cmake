# Host applications: the table, the question and its texts, the updater-mode
# list and record, the executable-path lookup against a seeded HKCR\TypeLib,
# and the check loop against stand-in host programs started and closed by
# the test.
qr_add_test(host_apps_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/running_apps_text_test.cpp ${CMAKE_CURRENT_LIST_DIR}/host_apps_test.cpp
    LIBS qr_bootstrapper
    DEPENDS qr_fakehostapp
    TIMEOUT 180)
# The stand-ins are looked for by name across the prefix and the Excel type
# library key is shared: one test with them at a time.
set_tests_properties(host_apps_test PROPERTIES RESOURCE_LOCK host_applications)

# The stamped downloader installing a package (built by msi_fixtures_build)
# while the stand-ins run: its question answered, the programs closed and
# started again, and what the fake updater hears.
set(_host_apps_exe_serve ${CMAKE_BINARY_DIR}/host-apps-exe-serve)
file(MAKE_DIRECTORY ${_host_apps_exe_serve})
qr_add_test(host_apps_exe_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_apps_exe_test.cpp
    LIBS qr_bootstrapper user32 shell32 advapi32
    DEPENDS QuillrunDownloader qrstamp fakeupdater qr_fakehostapp mscoree_standin restore_mscoree
    TIMEOUT 300)
# The managed module's runs use the test-only mscoree.dll.
set_tests_properties(host_apps_exe_test PROPERTIES
    FIXTURES_REQUIRED "msi_packages;mscoree_standin"
    RESOURCE_LOCK "windows_installer;host_applications"
    ENVIRONMENT "QR_MSI_DIR=${CMAKE_BINARY_DIR}/msi-fixtures;QR_SERVE_DIR=${_host_apps_exe_serve}")
