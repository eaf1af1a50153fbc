# cmake -DSOURCE=LIBRARY -DFOLDER=FOLDER -DCOUNT=N -P CopyBenchModules.cmake
# Copies the benchmark's library N times into FOLDER as KorvoBenchModule001.dll
# and on, each a library of its own to the loader.
file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}")
foreach(index RANGE 1 ${COUNT})
  string(LENGTH "${index}" digits)
  math(EXPR pad "3 - ${digits}")
  string(REPEAT "0" ${pad} zeros)
  file(COPY_FILE "${SOURCE}" "${FOLDER}/KorvoBenchModule${zeros}${index}.dll")
endforeach()
