# The exe's replacements of standard library pieces: throw helpers and
# static guards.
qr_add_test(library_replacements_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/library_throws_test.cpp ${CMAKE_CURRENT_LIST_DIR}/library_guard_test.cpp
  $<TARGET_OBJECTS:qr_library_replacements> TIMEOUT 60)
target_include_directories(library_replacements_test PRIVATE ${CMAKE_SOURCE_DIR}/src/downloader)

# The exe's POSIX thread calls: a plain program (see the test).
add_executable(library_threads_test ${CMAKE_CURRENT_LIST_DIR}/library_threads_test.cpp
  $<TARGET_OBJECTS:qr_library_threads>)
add_test(NAME library_threads_test COMMAND library_threads_test WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(library_threads_test PROPERTIES TIMEOUT 60)
