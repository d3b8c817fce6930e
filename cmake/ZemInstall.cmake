# Installing libzemmpgidx for hosts: the shared library with its SONAME, the run-time
# modules beside it (the library opens them by absolute path from its own folder), the
# zemidx tool with its man page and bash completion, the public headers under
# include/zemmpgidx/, a pkg-config file and a CMake package, and a Debian package
# through CPack. Included by the top-level CMakeLists.txt after every target exists.

# Debian's multiarch library folder for every prefix, so that a test install into a
# temporary prefix has the same shape as the package.
if(NOT DEFINED CMAKE_INSTALL_LIBDIR AND CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version)
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZEM_INCLUDE_SUBDIR zemmpgidx)

# --- The library: SONAME libzemmpgidx.so.MAJOR, and a dynamic symbol table holding
# only what api/ declares with ZEM_API (see cmake/MakeExportMap.cmake).
set_target_properties(zemmpgidx PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})

file(GLOB ZEM_PUBLIC_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/api/*.h)
set(ZEM_EXPORT_MAP ${CMAKE_BINARY_DIR}/zemmpgidx.map)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/zemmpgidx.map.stamp
  BYPRODUCTS ${ZEM_EXPORT_MAP}
  COMMAND ${CMAKE_COMMAND} -DAPI_DIR=${CMAKE_SOURCE_DIR}/api -DOUTPUT=${ZEM_EXPORT_MAP}
          -P ${CMAKE_SOURCE_DIR}/cmake/MakeExportMap.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/zemmpgidx.map.stamp
  DEPENDS ${ZEM_PUBLIC_HEADERS} ${CMAKE_SOURCE_DIR}/cmake/MakeExportMap.cmake
          ${CMAKE_SOURCE_DIR}/cmake/ZemExports.cmake
  COMMENT "Export list of libzemmpgidx.so from the public headers"
  VERBATIM)
add_custom_target(zemmpgidx_exports DEPENDS ${CMAKE_BINARY_DIR}/zemmpgidx.map.stamp)
add_dependencies(zemmpgidx zemmpgidx_exports)
target_link_options(zemmpgidx PRIVATE "-Wl,--version-script=${ZEM_EXPORT_MAP}")
set_property(TARGET zemmpgidx APPEND PROPERTY LINK_DEPENDS ${ZEM_EXPORT_MAP})

# Hosts include <zemmpgidx.h>; the headers include each other as "api/<name>.h".
target_include_directories(zemmpgidx INTERFACE
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/api>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/${ZEM_INCLUDE_SUBDIR}>)

# The installed zemidx carries the core itself; it finds the installed library's folder
# (modules, settings file) from its own folder by this relative path.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(zem_libdir_abs "${CMAKE_INSTALL_LIBDIR}")
else()
  set(zem_libdir_abs "/prefix/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  set(zem_bindir_abs "${CMAKE_INSTALL_BINDIR}")
else()
  set(zem_bindir_abs "/prefix/${CMAKE_INSTALL_BINDIR}")
endif()
file(RELATIVE_PATH ZEM_BIN_TO_LIBDIR "${zem_bindir_abs}" "${zem_libdir_abs}")
# The run-time modules go into the library's private folder; the library's system
# settings folder (<prefix>/etc/zemmpgidx, /etc/zemmpgidx for /usr) is found from the
# library's folder by stripping the relative library folder.
set(ZEM_PRIVATE_MODULE_SUBDIR zemmpgidx)
set_property(SOURCE ${CMAKE_SOURCE_DIR}/platform/ModulePath.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  ZEM_PROGRAM_LIBRARY_FOLDER="${ZEM_BIN_TO_LIBDIR}"
  ZEM_LIBRARY_FILE_NAME="libzemmpgidx.so.${PROJECT_VERSION_MAJOR}"
  ZEM_PRIVATE_MODULE_SUBDIR="${ZEM_PRIVATE_MODULE_SUBDIR}")
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/platform/ModulePath.cpp APPEND PROPERTY COMPILE_DEFINITIONS
    ZEM_INSTALL_LIBDIR="${CMAKE_INSTALL_LIBDIR}")
endif()

install(TARGETS zemmpgidx EXPORT zemmpgidxTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${ZEM_INCLUDE_SUBDIR})

# --- Run-time modules: every library target defined under outside/modules/<name>/, in
# the library's private folder (they are no public libraries: no SONAME, no links).
foreach(mdir ${ZEM_MODULE_DIRS})
  if(NOT EXISTS ${mdir}/CMakeLists.txt)
    continue()
  endif()
  get_property(mtargets DIRECTORY ${mdir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${mtargets})
    get_target_property(ttype ${t} TYPE)
    if(ttype STREQUAL "SHARED_LIBRARY" OR ttype STREQUAL "MODULE_LIBRARY")
      install(TARGETS ${t} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/${ZEM_PRIVATE_MODULE_SUBDIR})
    endif()
  endforeach()
endforeach()

# --- The tool, its man page (from its own --help, when help2man is there; compressed as
# Debian's policy has it) and completion.
install(TARGETS zemidx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
find_program(HELP2MAN help2man)
if(HELP2MAN)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/zemidx.1 ${CMAKE_BINARY_DIR}/zemidx.1.gz
    COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/zemidx-man.sh $<TARGET_FILE:zemidx> ${CMAKE_BINARY_DIR}/zemidx.1
    COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/zemidx.1
    DEPENDS zemidx ${CMAKE_SOURCE_DIR}/cmake/zemidx-man.sh
    COMMENT "Man page zemidx.1 from zemidx --help"
    VERBATIM)
  add_custom_target(zemidx_man ALL DEPENDS ${CMAKE_BINARY_DIR}/zemidx.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/zemidx.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found: the zemidx man page is not built")
endif()
install(FILES ${CMAKE_SOURCE_DIR}/tools/zemidx/zemidx.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zemidx)

# --- Public headers, every one in api/, installed side by side in include/zemmpgidx/
# (their "api/<name>.h" includes rewritten to "<name>.h"): zemmpgidx.h is the one a host
# includes, and the folder holds nothing but this library's headers.
set(zem_flat_dir ${CMAKE_BINARY_DIR}/include-installed)
set(zem_flat_headers)
foreach(h ${ZEM_PUBLIC_HEADERS})
  get_filename_component(n ${h} NAME)
  list(APPEND zem_flat_headers ${zem_flat_dir}/${n})
endforeach()
add_custom_command(
  OUTPUT ${zem_flat_headers}
  COMMAND ${CMAKE_COMMAND} -DAPI_DIR=${CMAKE_SOURCE_DIR}/api -DOUTPUT_DIR=${zem_flat_dir}
          -P ${CMAKE_SOURCE_DIR}/cmake/FlattenHeaders.cmake
  DEPENDS ${ZEM_PUBLIC_HEADERS} ${CMAKE_SOURCE_DIR}/cmake/FlattenHeaders.cmake
  COMMENT "Public headers as installed"
  VERBATIM)
add_custom_target(zemmpgidx_installed_headers ALL DEPENDS ${zem_flat_headers})
install(FILES ${zem_flat_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${ZEM_INCLUDE_SUBDIR})

# --- Documentation: the copyright file and the changelog, where Debian's policy puts them.
install(FILES ${CMAKE_SOURCE_DIR}/cmake/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/cmake/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/changelog
  VERBATIM)
add_custom_target(zemmpgidx_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/cmake/zemmpgidx.lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME zemmpgidx)

# --- pkg-config: written at install time with the prefix installed to (cmake --install
# --prefix, or /usr for the package), so that its paths are plain absolute ones.
set(ZEM_PC_PREFIX "@ZEM_PC_PREFIX@")  # kept for the install-time pass
configure_file(${CMAKE_SOURCE_DIR}/cmake/zemmpgidx.pc.in ${CMAKE_BINARY_DIR}/zemmpgidx.pc.in @ONLY)
install(CODE "
  set(ZEM_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_BINARY_DIR}/zemmpgidx.pc.in\" \"${CMAKE_BINARY_DIR}/pc/zemmpgidx.pc\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE
       FILES \"${CMAKE_BINARY_DIR}/pc/zemmpgidx.pc\")
")

# --- CMake package: find_package(zemmpgidx CONFIG) gives zemmpgidx::zemmpgidx.
set(ZEM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zemmpgidx)
install(EXPORT zemmpgidxTargets NAMESPACE zemmpgidx:: DESTINATION ${ZEM_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/zemmpgidxConfig.cmake.in
  ${CMAKE_BINARY_DIR}/zemmpgidxConfig.cmake INSTALL_DESTINATION ${ZEM_CMAKE_DIR})
# Within one major version the interface only grows.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zemmpgidxConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zemmpgidxConfig.cmake ${CMAKE_BINARY_DIR}/zemmpgidxConfigVersion.cmake
  DESTINATION ${ZEM_CMAKE_DIR})

# --- Debian package (cpack -G DEB in the build folder).
set(CPACK_PACKAGE_NAME zemmpgidx)
set(CPACK_PACKAGE_VENDOR "libzemmpgidx developers")
set(CPACK_PACKAGE_CONTACT "libzemmpgidx developers <zemmpgidx@zemmpgidx.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "frame-accurate access to MPEG-2 program streams and DVD-Video")
set(CPACK_PACKAGE_DESCRIPTION
  "libzemmpgidx indexes MPEG-2 program streams (DVD VOB files), MPEG-2 video
elementary streams and DVD-Video titles once and then serves any frame's bytes,
key frames, decoded audio and media information by frame number. The package
holds the shared library, its run-time modules, the zemidx command-line tool,
the headers, a pkg-config file and a CMake package.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Run-time dependencies (libc, libstdc++, the libav libraries the AC-3 module links) from
# the ELF files, by dpkg-shlibdeps; a shlibs file so that packages built on this one depend
# on it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The library and zemidx open libav by soname at run time (outside/avlib/), which
# dpkg-shlibdeps cannot see: they depend on Debian's run-time package of each soname,
# lib<name><major>, at least of the upstream version of the installed one that the build
# used.
set(zem_libav_depends)
foreach(zem_av IN ITEMS
    "LIBAV;libavcodec" "LIBAV;libavutil" "LIBAV;libswresample" "LIBAVPIC;libavformat" "LIBAVPIC;libswscale")
  list(GET zem_av 0 zem_prefix)
  list(GET zem_av 1 zem_module)
  string(REGEX MATCH "^[0-9]+" zem_major "${${zem_prefix}_${zem_module}_VERSION}")
  if(NOT zem_major)
    message(FATAL_ERROR "no major version of ${zem_module} from pkg-config")
  endif()
  set(zem_package ${zem_module}${zem_major})
  set(zem_depend ${zem_package})
  execute_process(COMMAND dpkg-query -W -f=\${Version} ${zem_package}
    OUTPUT_VARIABLE zem_version RESULT_VARIABLE zem_rc ERROR_QUIET)
  # 7:5.1.6-0+deb12u1 -> 7:5.1
  if(zem_rc EQUAL 0 AND zem_version MATCHES "^([0-9]+:)?[0-9]+\\.[0-9]+")
    set(zem_depend "${zem_package} (>= ${CMAKE_MATCH_0})")
  endif()
  list(APPEND zem_libav_depends "${zem_depend}")
endforeach()
list(JOIN zem_libav_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_STRIP_FILES ON)
# --- The Python module (python/), when it is built: into the prefix's Python module
# folder, finding the library by a relative run path (a temporary prefix works too). The
# package then needs the interpreter it was built for and numpy.
if(TARGET zemmpgidx_python)
  if(IS_ABSOLUTE "${ZEM_PYTHON_INSTALL_DIR}")
    set(zem_pydir_abs "${ZEM_PYTHON_INSTALL_DIR}")
  else()
    set(zem_pydir_abs "/prefix/${ZEM_PYTHON_INSTALL_DIR}")
  endif()
  file(RELATIVE_PATH zem_py_to_libdir "${zem_pydir_abs}" "${zem_libdir_abs}")
  set_target_properties(zemmpgidx_python PROPERTIES INSTALL_RPATH "$ORIGIN/${zem_py_to_libdir}")
  install(TARGETS zemmpgidx_python LIBRARY DESTINATION ${ZEM_PYTHON_INSTALL_DIR})
  math(EXPR zem_py_next "${ZEM_PYTHON_VERSION_MINOR} + 1")
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
    ", python3 (>= 3.${ZEM_PYTHON_VERSION_MINOR}~), python3 (<< 3.${zem_py_next}), python3-numpy")
endif()

# The ldconfig trigger in place of CPack's maintainer scripts, one Depends entry per
# package (cmake/DebFinish.cmake).
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/DebFinish.cmake)
include(CPack)

# The dynamic symbol table holds the public interface and nothing else.
if(ZEM_BUILD_TESTS)
  add_test(NAME ExportedSymbols.OnlyThePublicInterface
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:zemmpgidx> -DAPI_DIR=${CMAKE_SOURCE_DIR}/api
            -P ${CMAKE_SOURCE_DIR}/cmake/CheckExports.cmake)
endif()

# --- The GStreamer plug-in (gst/), when built: into the prefix's GStreamer plug-in
# folder, where GStreamer of the same prefix (and the Debian package under /usr) finds it.
if(TARGET gstzemmpgidx)
  install(TARGETS gstzemmpgidx LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/gstreamer-1.0)
endif()
