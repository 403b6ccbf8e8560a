# The managed host against the test-only mscoree.dll of tests/standins,
# which the test installs into the prefix's system folder; the
# restore_mscoree step puts the original back afterwards.
qr_add_test(managed_host_test
    SOURCES managed_host_test.cpp
    LIBS qr_bootstrapper
    DEPENDS mscoree_standin restore_mscoree
    TIMEOUT 120)
set_tests_properties(managed_host_test PROPERTIES FIXTURES_REQUIRED mscoree_standin)
