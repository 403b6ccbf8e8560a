# In-process installer runs with a package that wixl builds before the test,
# and the test-only mscoree.dll as the managed module.
set(_managed_package ${CMAKE_BINARY_DIR}/standin-fixtures/managed/package.msi)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/standin-fixtures/managed)
add_test(NAME installer_run_package
         COMMAND wixl -o ${_managed_package} ${CMAKE_SOURCE_DIR}/tests/fixtures/managed/package.wxs)
set_tests_properties(installer_run_package PROPERTIES FIXTURES_SETUP managed_package TIMEOUT 60)

qr_add_test(installer_run_test
    SOURCES installer_run_test.cpp
    LIBS qr_bootstrapper
    DEPENDS mscoree_standin restore_mscoree
    TIMEOUT 180)
set_tests_properties(installer_run_test PROPERTIES FIXTURES_REQUIRED "mscoree_standin;managed_package"
                     RESOURCE_LOCK windows_installer)
