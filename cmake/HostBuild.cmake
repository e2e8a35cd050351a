# Host build: the platform-free core of the key device library with clang's
# AddressSanitizer and UndefinedBehaviorSanitizer, its unit tests and fuzz targets.
set(CONCIERGE_SANITIZE "-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all")
enable_testing()
if(EXISTS ${CMAKE_SOURCE_DIR}/keydev/host/CMakeLists.txt)
  add_subdirectory(keydev/host ${CMAKE_BINARY_DIR}/keydev-host)
endif()
