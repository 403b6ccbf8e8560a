# Host applications: the table, the question and its texts, the updater-mode
# list and record, the executable-path lookup against a seeded HKCR\TypeLib,
# and the check loop against stand-in host programs started and closed by
# the test.
qr_add_test(host_apps_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/running_apps_text_test.cpp ${CMAKE_CURRENT_LIST_DIR}/host_apps_test.cpp
    LIBS qr_bootstrapper
    DEPENDS qr_fakehostapp
    TIMEOUT 180)
