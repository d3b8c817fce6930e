# The names a host may see in libzemmpgidx.so: every class, struct or function that a
# public header in api/ declares with ZEM_API or ZEM_C_API. Both the linker's version
# script and the exported-symbol check are derived from this one list, so a facade,
# record or entry point added to api/ is exported without editing any list.

# zem_exported_names(<out_types> <out_functions> header...)
# Also sets <out_types>_facades: the classes (declared with "class") named ZEM_..., which
# have code in the library and so must be in its symbol table; a plain record (a struct,
# whatever its name) or an interface of pure virtual operations may have no symbol at all.
function(zem_exported_names out_types out_functions)
  set(types)
  set(facades)
  set(functions)
  foreach(header ${ARGN})
    file(STRINGS "${header}" lines REGEX "ZEM_(C_)?API")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "//.*$" "" line "${line}")  # a comment may name the macro
      if(line MATCHES "^[ \t]*#" OR NOT line MATCHES "ZEM_(C_)?API")
        continue()  # the macro's own definition
      endif()
      if(line MATCHES "(class|struct|union)[ \t]+ZEM_API[ \t]+([A-Za-z_][A-Za-z0-9_]*)")
        set(keyword "${CMAKE_MATCH_1}")
        set(name "${CMAKE_MATCH_2}")
        list(APPEND types "${name}")
        if(keyword STREQUAL "class" AND name MATCHES "^ZEM_")
          list(APPEND facades "${name}")
        endif()
      elseif(line MATCHES "ZEM_(C_)?API[^(;=]*[^A-Za-z0-9_(;=]([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\(")
        list(APPEND functions "${CMAKE_MATCH_2}")
      elseif(line MATCHES "ZEM_(C_)?API[^;=]*[^A-Za-z0-9_;=]([A-Za-z_][A-Za-z0-9_]*)[ \t]*(;|=|\\[)")
        list(APPEND functions "${CMAKE_MATCH_2}")  # an exported variable
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES types)
  list(REMOVE_DUPLICATES functions)
  list(REMOVE_DUPLICATES facades)
  set(${out_types}_facades "${facades}" PARENT_SCOPE)
  set(${out_types} "${types}" PARENT_SCOPE)
  set(${out_functions} "${functions}" PARENT_SCOPE)
endfunction()
