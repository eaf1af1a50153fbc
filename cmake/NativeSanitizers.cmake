# Sanitizers of the native (Linux) build, for every target below.
set(KORVO_SANITIZE "" CACHE STRING "Sanitizers of the native build: asan (with UBSan), tsan or empty")
if(KORVO_SANITIZE STREQUAL "asan")
  # GCC's "undefined" leaves out float-to-int conversions beyond the target
  # type: they are named on their own.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
elseif(KORVO_SANITIZE STREQUAL "tsan")
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
elseif(NOT KORVO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KORVO_SANITIZE must be asan, tsan or empty, not '${KORVO_SANITIZE}'")
endif()
