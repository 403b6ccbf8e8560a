# Package installation: the loader manifest, resume entries, the installer
# command lines, runs and queries.
qr_add_test(install_units_test
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/loader_manifest_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/resume_entries_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/msiexec_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/installer_queries_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/run_msi_test.cpp
    LIBS qr_bootstrapper
    DEPENDS qrargslog
    TIMEOUT 120)

# Real packages, built with wixl for every run and installed by the test
# prefix's Windows Installer. The test removes what it installed.
set(_msi_dir ${CMAKE_BINARY_DIR}/msi-fixtures)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_msi_arch x64)
else()
  set(_msi_arch x86)
endif()
add_test(NAME msi_fixtures_build
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/fixtures/msi/build.sh ${_msi_dir} ${_msi_arch})
add_test(NAME sample_package_build
         COMMAND bash ${CMAKE_SOURCE_DIR}/samples/package/build.sh ${_msi_dir} ${_msi_arch})
set_tests_properties(msi_fixtures_build sample_package_build PROPERTIES FIXTURES_SETUP msi_packages)
qr_add_test(msi_package_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/msi_package_test.cpp
    LIBS qr_bootstrapper
    TIMEOUT 180)
set_tests_properties(msi_package_test PROPERTIES FIXTURES_REQUIRED msi_packages
                     ENVIRONMENT "QR_MSI_DIR=${_msi_dir}" RESOURCE_LOCK windows_installer)

# The built downloader installing those packages end to end, watched from
# outside; a stand-in takes msiexec.exe's place for some runs, so nothing
# else may use Windows Installer meanwhile.
set(_install_exe_serve ${CMAKE_BINARY_DIR}/install-exe-serve)
file(MAKE_DIRECTORY ${_install_exe_serve})
add_executable(install_exe_test ${CMAKE_CURRENT_LIST_DIR}/install_exe_test.cpp)
target_link_libraries(install_exe_test PRIVATE qr_testsupport qr_bootstrapper GTest::gtest_main user32 shell32
                      advapi32)
add_dependencies(install_exe_test QuillrunDownloader qrstamp fakeupdater qrargslog mscoree_standin restore_mscoree)
add_test(NAME install_exe_test
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/fixtures/with-server.sh $<TARGET_FILE:install_exe_test>
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
# The managed module's run uses the test-only mscoree.dll and its package.
set_tests_properties(install_exe_test PROPERTIES TIMEOUT 600
    FIXTURES_REQUIRED "msi_packages;mscoree_standin;managed_package"
    RESOURCE_LOCK windows_installer
    ENVIRONMENT "QR_MSI_DIR=${_msi_dir};QR_SERVE_DIR=${_install_exe_serve};QR_REQUEST_LOG=${CMAKE_BINARY_DIR}/install-exe-requests.log")

# The updater's registrations and service after real installations.
set(_updater_exe_serve ${CMAKE_BINARY_DIR}/updater-exe-serve)
file(MAKE_DIRECTORY ${_updater_exe_serve})
add_executable(updater_exe_test ${CMAKE_CURRENT_LIST_DIR}/updater_exe_test.cpp)
target_link_libraries(updater_exe_test PRIVATE qr_testsupport qr_bootstrapper GTest::gtest_main user32 shell32
                      advapi32)
add_dependencies(updater_exe_test QuillrunDownloader qrstamp qr_testservice qrargslog fakeupdater)
add_test(NAME updater_exe_test
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/fixtures/with-server.sh $<TARGET_FILE:updater_exe_test>
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(updater_exe_test PROPERTIES TIMEOUT 180
    FIXTURES_REQUIRED msi_packages
    RESOURCE_LOCK windows_installer
    ENVIRONMENT "QR_MSI_DIR=${_msi_dir};QR_SERVE_DIR=${_updater_exe_serve};QR_REQUEST_LOG=${CMAKE_BINARY_DIR}/updater-exe-requests.log")
