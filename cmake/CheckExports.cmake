# cmake -DLIBRARY=<libzemmpgidx.so> -DAPI_DIR=<folder of the public headers> -P CheckExports.cmake
#
# Fails unless every symbol that the library defines in its dynamic symbol table belongs
# to a class, record or function declared with ZEM_API in the public headers, and unless
# every exported facade (a class named ZEM_...) and every exported function is really
# there. Plain records (structs) need not have symbols, whatever their names.
# Run on the build tree's library by CTest and on the installed one by CI.
include(${CMAKE_CURRENT_LIST_DIR}/ZemExports.cmake)
file(GLOB headers "${API_DIR}/*.h" "${API_DIR}/api/*.h")
zem_exported_names(types functions ${headers})
if(NOT types)
  message(FATAL_ERROR "no ZEM_API declarations found under ${API_DIR}")
endif()

find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -D --defined-only -C "${LIBRARY}"
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm -D failed on ${LIBRARY}")
endif()
string(REPLACE ";" "," out "${out}")
string(REPLACE "\n" ";" lines "${out}")

set(bad)
set(seen)
foreach(line IN LISTS lines)
  # "<address> <kind> <demangled name>"
  if(NOT line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^(typeinfo name for|typeinfo for|vtable for|VTT for|non-virtual thunk to|virtual thunk to|covariant return thunk to|guard variable for) " "" root "${name}")
  string(REGEX MATCH "^[A-Za-z_][A-Za-z0-9_]*" root "${root}")
  # The first name is the owner: the class of a member, vtable or typeinfo, or the
  # function itself. std:: and the library's internal classes fail here.
  list(FIND types "${root}" ti)
  list(FIND functions "${root}" fi)
  if(ti EQUAL -1 AND fi EQUAL -1)
    list(APPEND bad "${name}")
  else()
    list(APPEND seen "${root}")
  endif()
endforeach()

set(missing)
foreach(f IN LISTS functions)
  list(FIND seen "${f}" i)
  if(i EQUAL -1)
    list(APPEND missing "${f}")
  endif()
endforeach()
foreach(t IN LISTS types_facades)
  list(FIND seen "${t}" i)
  if(i EQUAL -1)
    list(APPEND missing "${t}")
  endif()
endforeach()

if(bad OR missing)
  list(JOIN bad "\n  " badText)
  list(JOIN missing "\n  " missingText)
  message(FATAL_ERROR "${LIBRARY}: dynamic symbol table does not match the public headers\n"
    "visible but not declared with ZEM_API:\n  ${badText}\n"
    "declared with ZEM_API but not exported:\n  ${missingText}")
endif()
list(REMOVE_DUPLICATES seen)
list(LENGTH seen n)
message(STATUS "${LIBRARY}: exports only the public interface (${n} names)")
