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
    LIBS qr_bootstrapper
    DEPENDS qr_testservice
    TIMEOUT 120)
