# The Windows host program: the engine test host loading kernlib.dll with
# LoadLibrary under Wine, running the library tests that the Linux suite runs
# against the shared object.
include(${CMAKE_CURRENT_LIST_DIR}/EngineHost.cmake)
file(GLOB_RECURSE KERNLIB_LIBRARY_TESTS CONFIGURE_DEPENDS "${KERNLIB_TESTS_DIR}/library/*Tests.cpp")
korvo_add_wine_test(kernlib_host_tests SOURCES ${KERNLIB_LIBRARY_TESTS} LIBS korvo_engine_host)
target_compile_definitions(kernlib_host_tests PRIVATE KERNLIB_ISA=frame)
target_include_directories(kernlib_host_tests PRIVATE "${CMAKE_SOURCE_DIR}" "${KERNLIB_GENERATED_ROOT}")
target_link_options(kernlib_host_tests PRIVATE -static)
add_dependencies(kernlib_host_tests kernlib kernlib_generated)
