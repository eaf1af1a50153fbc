# The Windows host program: the engine test host loading kernlib.dll with
# LoadLibrary under Wine, running the library tests that the Linux suite runs
# against the shared object.
include(${CMAKE_CURRENT_LIST_DIR}/EngineHost.cmake)
file(GLOB_RECURSE KERNLIB_LIBRARY_TESTS CONFIGURE_DEPENDS "${KERNLIB_TESTS_DIR}/library/*Tests.cpp")
add_library(kernlib_host_test_objects OBJECT ${KERNLIB_LIBRARY_TESTS})
target_compile_definitions(kernlib_host_test_objects PRIVATE KERNLIB_ISA=frame)
target_include_directories(kernlib_host_test_objects PRIVATE "${CMAKE_SOURCE_DIR}" "${KERNLIB_GENERATED_ROOT}")
target_link_libraries(kernlib_host_test_objects PRIVATE korvo_engine_host gmock gtest)
add_dependencies(kernlib_host_test_objects kernlib_generated)

# kernlib_add_host_tests(NAME LIBRARY [TEST_PREFIX PREFIX]): the host program
# in the folder of LIBRARY, which it loads as kernlib.dll beside itself.
function(kernlib_add_host_tests name library)
  korvo_add_wine_test(${name} ${ARGN} SOURCES $<TARGET_OBJECTS:kernlib_host_test_objects> LIBS korvo_engine_host)
  get_target_property(folder ${library} RUNTIME_OUTPUT_DIRECTORY)
  if(folder)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${folder}" OUTPUT_NAME kernlib_host_tests)
  endif()
  target_link_options(${name} PRIVATE -static)
  add_dependencies(${name} ${library})
endfunction()
kernlib_add_host_tests(kernlib_host_tests kernlib)

# For the tests only: a copy of the library whose processor check always
# picks the SSE2 set, with the host program beside it, so that the code older
# processors run is reached through the exports as well.
kernlib_object_library(kernlib_frame_sse2_set frame SOURCES ${KERNLIB_FRAME_SOURCES} LIBS kernlib_options)
target_compile_definitions(kernlib_frame_sse2_set PRIVATE KERNLIB_SSE2_SET_ONLY)
kernlib_add_library(kernlib_sse2_set kernlib_frame_sse2_set)
set_target_properties(kernlib_sse2_set PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin/sse2-set"
                      ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/sse2-set")
kernlib_add_host_tests(kernlib_host_tests_sse2_set kernlib_sse2_set TEST_PREFIX sse2-set.)
