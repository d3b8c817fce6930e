# cmake -DAPI_DIR=<api folder> -DOUTPUT_DIR=<folder> -P FlattenHeaders.cmake
# The public headers as they are installed: all in one folder (include/zemmpgidx/), so
# that a host's -I of that folder exposes only this library's Zem*.h names; their
# "api/<name>.h" includes become "<name>.h", found beside the including header.
file(GLOB headers "${API_DIR}/*.h")
file(MAKE_DIRECTORY "${OUTPUT_DIR}")
foreach(h ${headers})
  get_filename_component(name "${h}" NAME)
  file(READ "${h}" text)
  string(REGEX REPLACE "#include \"api/([A-Za-z0-9_]+\\.h)\"" "#include \"\\1\"" text "${text}")
  set(out "${OUTPUT_DIR}/${name}")
  # Unchanged files keep their time stamps, so hosts do not rebuild for nothing.
  set(old "")
  if(EXISTS "${out}")
    file(READ "${out}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${out}" "${text}")
  endif()
endforeach()
