# Prerequisites: the setup.exe step with the fake setup program and the real
# downloader pipe; the updater's registrations, service and the exit
# clean-up against the prefix's registry and service manager.
qr_add_test(prerequisites_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/prerequisites_test.cpp
    LIBS qr_bootstrapper
    DEPENDS qrfakesetupexe
    TIMEOUT 120)
qr_add_test(updater_deployment_test
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/updater_deployment_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/exit_cleanup_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/engine_initialise_test.cpp
    LIBS qr_bootstrapper
    DEPENDS qr_testservice
    TIMEOUT 120)

# The built downloader on bootstrapper updates, against the loopback server.
set(_prereq_exe_serve ${CMAKE_BINARY_DIR}/prereq-exe-serve)
file(MAKE_DIRECTORY ${_prereq_exe_serve})
add_executable(prereq_exe_test ${CMAKE_CURRENT_LIST_DIR}/prereq_exe_test.cpp)
target_link_libraries(prereq_exe_test PRIVATE qr_testsupport GTest::gtest_main user32 shell32 advapi32)
add_dependencies(prereq_exe_test QuillrunDownloader qrstamp fakeupdater qrfakesetupexe)
add_test(NAME prereq_exe_test
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/fixtures/with-server.sh $<TARGET_FILE:prereq_exe_test>
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(prereq_exe_test PROPERTIES TIMEOUT 240
    ENVIRONMENT "QR_SERVE_DIR=${_prereq_exe_serve};QR_REQUEST_LOG=${CMAKE_BINARY_DIR}/prereq-exe-requests.log")
