# The exe's replacements of the standard library's throw helpers.
qr_add_test(library_throws_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/library_throws_test.cpp
  $<TARGET_OBJECTS:qr_library_throws> TIMEOUT 60)
target_include_directories(library_throws_test PRIVATE ${CMAKE_SOURCE_DIR}/src/downloader)
