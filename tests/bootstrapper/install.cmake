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
