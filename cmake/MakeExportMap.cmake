# cmake -DAPI_DIR=<api folder> -DOUTPUT=<map file> -P MakeExportMap.cmake
#
# Writes the linker version script of libzemmpgidx.so: the ZEM_API names of the public
# headers stay global, everything else becomes local. Visibility alone is not enough:
# the standard library's templates (std::thread state, shared_ptr control blocks) carry
# default visibility and would otherwise leak into the dynamic symbol table.
include(${CMAKE_CURRENT_LIST_DIR}/ZemExports.cmake)
file(GLOB headers "${API_DIR}/*.h")
zem_exported_names(types functions ${headers})

set(map "/* Generated from the ZEM_API declarations in api/*.h; do not edit. */\n{\n  global:\n")
foreach(f IN LISTS functions)
  string(APPEND map "    ${f};\n")
endforeach()
string(APPEND map "    extern \"C++\" {\n")
foreach(f IN LISTS functions)
  string(APPEND map "      ${f};\n      ${f}?*;\n")
endforeach()
foreach(t IN LISTS types)
  string(APPEND map "      ${t}::*;\n      *thunk?to?${t}::*;\n")
  foreach(what "typeinfo for" "typeinfo name for" "vtable for" "VTT for")
    string(APPEND map "      \"${what} ${t}\";\n")
  endforeach()
endforeach()
string(APPEND map "    };\n  local: *;\n};\n")

# Rewrite only on change, so that the library relinks only when an export changed.
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL map)
  file(WRITE "${OUTPUT}" "${map}")
endif()
