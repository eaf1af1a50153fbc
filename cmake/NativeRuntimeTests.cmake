# The runtime pieces that don't need Windows, built natively as well so that
# ThreadSanitizer and AddressSanitizer watch their lock-free code.
include(${CMAKE_SOURCE_DIR}/cmake/GoogleTestSources.cmake)
add_executable(runtime_native_tests
  "${CMAKE_SOURCE_DIR}/Runtime/VirtualFileSystem/QueuedReadList.cpp"
  "${CMAKE_SOURCE_DIR}/Runtime/VirtualFileSystem/AsyncReadPool.cpp"
  "${CMAKE_SOURCE_DIR}/tests/Runtime/VirtualFileSystem/QueuedReadListTests.cpp")
target_include_directories(runtime_native_tests PRIVATE "${CMAKE_SOURCE_DIR}")
target_compile_options(runtime_native_tests PRIVATE -mcx16 -Wall -Wextra)
target_link_libraries(runtime_native_tests PRIVATE gtest_main gtest)
gtest_discover_tests(runtime_native_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
