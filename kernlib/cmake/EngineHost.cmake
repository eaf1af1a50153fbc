# The engine test host (tests/support/EngineHost): our stand-in for the engine
# that loads kernlib, shared by the Linux tests and the Windows host program.
file(GLOB KERNLIB_ENGINE_HOST_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/support/EngineHost/*.cpp")
add_library(korvo_engine_host STATIC ${KERNLIB_ENGINE_HOST_SOURCES})
target_include_directories(korvo_engine_host PUBLIC "${CMAKE_SOURCE_DIR}")
find_package(Threads REQUIRED)
target_link_libraries(korvo_engine_host PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
