# Host build: the platform-free core of the key device library with clang's
# AddressSanitizer and UndefinedBehaviorSanitizer, its unit tests and fuzz targets, and
# fuzz targets of the program's parsers (tests/fuzz).
set(CONCIERGE_SANITIZE "-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all")
enable_testing()
if(EXISTS ${CMAKE_SOURCE_DIR}/keydev/host/CMakeLists.txt)
  add_subdirectory(keydev/host ${CMAKE_BINARY_DIR}/keydev-host)
endif()
add_subdirectory(tests/fuzz ${CMAKE_BINARY_DIR}/parsers-host)
