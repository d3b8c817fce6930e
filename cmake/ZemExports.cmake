# The names a host may see in libzemmpgidx.so: every class, struct or function that a
# public header in api/ declares with ZEM_API or ZEM_C_API. Both the linker's version
# script and the exported-symbol check are derived from this one list, so a facade,
# record or entry point added to api/ is exported without editing any list.

# zem_exported_names(<out_types> <out_functions> header...)
function(zem_exported_names out_types out_functions)
  set(types)
  set(functions)
  foreach(header ${ARGN})
    file(STRINGS "${header}" lines REGEX "ZEM_(C_)?API")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "//.*$" "" line "${line}")  # a comment may name the macro
      if(line MATCHES "^[ \t]*#" OR NOT line MATCHES "ZEM_(C_)?API")
        continue()  # the macro's own definition
      endif()
      if(line MATCHES "(class|struct|union)[ \t]+ZEM_API[ \t]+([A-Za-z_][A-Za-z0-9_]*)")
        list(APPEND types "${CMAKE_MATCH_2}")
      elseif(line MATCHES "ZEM_(C_)?API[^(;=]*[^A-Za-z0-9_(;=]([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\(")
        list(APPEND functions "${CMAKE_MATCH_2}")
      elseif(line MATCHES "ZEM_(C_)?API[^;=]*[^A-Za-z0-9_;=]([A-Za-z_][A-Za-z0-9_]*)[ \t]*(;|=|\\[)")
        list(APPEND functions "${CMAKE_MATCH_2}")  # an exported variable
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES types)
  list(REMOVE_DUPLICATES functions)
  set(${out_types} "${types}" PARENT_SCOPE)
  set(${out_functions} "${functions}" PARENT_SCOPE)
endfunction()
