# The diagnostic log of the built downloader: stamped copies run against
# deployments in a served folder, one of them installing a real package.
set(_diag_log_serve ${CMAKE_BINARY_DIR}/diag-log-serve)
file(MAKE_DIRECTORY ${_diag_log_serve})
add_executable(diag_log_exe_test ${CMAKE_CURRENT_LIST_DIR}/diag_log_exe_test.cpp)
target_link_libraries(diag_log_exe_test PRIVATE qr_testsupport qr_bootstrapper GTest::gtest_main user32 shell32
                      advapi32)
add_dependencies(diag_log_exe_test QuillrunDownloader qrstamp fakeupdater)
add_test(NAME diag_log_exe_test
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/fixtures/with-server.sh $<TARGET_FILE:diag_log_exe_test>
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(diag_log_exe_test PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED msi_packages
    RESOURCE_LOCK windows_installer
    ENVIRONMENT "QR_MSI_DIR=${CMAKE_BINARY_DIR}/msi-fixtures;QR_SERVE_DIR=${_diag_log_serve};QR_REQUEST_LOG=${CMAKE_BINARY_DIR}/diag-log-requests.log")
