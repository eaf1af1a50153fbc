# KorvoCrashHandler64: the engine runtime layer (korvo_runtime), the crash
# handler's own code (korvo_crashhandler) and the program itself.
set(KORVO_HANDLER_DIR "${CMAKE_SOURCE_DIR}/PlatformDependent/Win/KorvoCrashHandler")

file(GLOB_RECURSE KORVO_RUNTIME_SOURCES CONFIGURE_DEPENDS
  "${CMAKE_SOURCE_DIR}/Runtime/*.cpp"
  "${CMAKE_SOURCE_DIR}/Modules/*.cpp"
  "${CMAKE_SOURCE_DIR}/External/*.cpp"
  "${CMAKE_SOURCE_DIR}/External/*.c"
  "${CMAKE_SOURCE_DIR}/PlatformDependent/Win/Modules/*.cpp")
file(GLOB_RECURSE KORVO_HANDLER_SOURCES CONFIGURE_DEPENDS "${KORVO_HANDLER_DIR}/*.cpp" "${KORVO_HANDLER_DIR}/*.c")
list(REMOVE_ITEM KORVO_HANDLER_SOURCES "${KORVO_HANDLER_DIR}/WinMain.cpp")
file(GLOB_RECURSE KORVO_HANDLER_RESOURCES CONFIGURE_DEPENDS "${KORVO_HANDLER_DIR}/*.rc")

# Only libraries on the system's list of known libraries and API sets: the
# handler binds the others at run time from the system folder
# (Shared/SystemLibraries.h, DbgHelpLibrary), since Windows would take a library
# that a program imports from the program's own folder, the game's.
set(KORVO_SYSTEM_LIBS ole32 shell32 shlwapi uuid user32 gdi32 advapi32 synchronization)

# korvo_add_layer(NAME SOURCES...): a static library of one layer, or an
# interface target while the layer has no sources yet.
function(korvo_add_layer name)
  if(ARGN)
    add_library(${name} STATIC ${ARGN})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  set(KORVO_LAYER_SCOPE ${scope} PARENT_SCOPE)
endfunction()

korvo_add_layer(korvo_runtime ${KORVO_RUNTIME_SOURCES})
target_include_directories(korvo_runtime ${KORVO_LAYER_SCOPE} "${CMAKE_SOURCE_DIR}")
# The read queue's record pool exchanges 16 bytes at once (cmpxchg16b).
target_compile_options(korvo_runtime PRIVATE -mcx16)
target_link_libraries(korvo_runtime ${KORVO_LAYER_SCOPE} korvo_rapidjson korvo_xxhash ${KORVO_SYSTEM_LIBS})
# mimalloc's object goes into every program of the runtime, so its
# constructor starts it there although nothing calls it.
target_include_directories(korvo_runtime SYSTEM ${KORVO_LAYER_SCOPE} "${KORVO_MIMALLOC_SRC}/include")
target_link_libraries(korvo_runtime INTERFACE $<TARGET_OBJECTS:korvo_mimalloc>)

korvo_add_layer(korvo_crashhandler ${KORVO_HANDLER_SOURCES})
target_link_libraries(korvo_crashhandler ${KORVO_LAYER_SCOPE} korvo_runtime korvo_mbedtls korvo_zlib)

# The services the handler uploads to. The defaults name no real service:
# a build for release sets them.
set(KORVO_REPORTS_BASE_URL "https://crash-reports.invalid" CACHE STRING "Base address of the reports API")
set(KORVO_EVENTS_URL "https://crash-metrics.invalid/v1/events" CACHE STRING "Crash-metrics events endpoint")
set_property(SOURCE "${KORVO_HANDLER_DIR}/Upload/UploadSettings.cpp" APPEND PROPERTY COMPILE_DEFINITIONS
  "KORVO_REPORTS_BASE_URL=\"${KORVO_REPORTS_BASE_URL}\"" "KORVO_EVENTS_URL=\"${KORVO_EVENTS_URL}\"")

# The salt of the identifiers that the crash-metrics details hash. Every
# identifier of one build is hashed with the same value.
set(KORVO_IDENTIFIER_HASH_SALT "5f0e9a3d71c4b82e6a0d4f93c17e2b58" CACHE STRING "Salt of hashed crash-details identifiers")
set_property(SOURCE "${KORVO_HANDLER_DIR}/CrashMetrics/HashContext.cpp" APPEND PROPERTY COMPILE_DEFINITIONS
  "KORVO_IDENTIFIER_HASH_SALT=\"${KORVO_IDENTIFIER_HASH_SALT}\"")

# The tests and the demo point the handler at their own report folder and
# receiver through environment variables (Shared/TestOverride.h). Only a
# build with this option reads them; the handler tests need it.
option(KORVO_TEST_OVERRIDES "Let environment variables replace the upload addresses and the reports root" OFF)
if(KORVO_TEST_OVERRIDES)
  target_compile_definitions(korvo_crashhandler PRIVATE KORVO_TEST_OVERRIDES=1)
endif()

add_executable(KorvoCrashHandler64 WIN32 "${KORVO_HANDLER_DIR}/WinMain.cpp" ${KORVO_HANDLER_RESOURCES})
target_link_libraries(KorvoCrashHandler64 PRIVATE korvo_crashhandler)

add_subdirectory(tests)
