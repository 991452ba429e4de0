# Windows build: GoogleTest from Debian's sources, zlib from Debian's
# libz-mingw-w64-dev, the other libraries from the prefix that
# scripts/build-win-deps.sh fills (VORREL_WIN_DEPS, from the cache or the
# environment). Without that prefix no dep:: target exists and
# VORREL_HAVE_DEPS is OFF, so the engine core still builds.
if(VORREL_TESTS AND NOT TARGET GTest::gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
endif()

# The environment names the current prefix (the scripts export it); it wins
# over a cached value left from an earlier configure, empty or outdated.
if(NOT "$ENV{VORREL_WIN_DEPS}" STREQUAL "" AND NOT "$ENV{VORREL_WIN_DEPS}" STREQUAL "$CACHE{VORREL_WIN_DEPS}")
  if(NOT "$CACHE{VORREL_WIN_DEPS}" STREQUAL "")
    message(STATUS "VORREL_WIN_DEPS: $CACHE{VORREL_WIN_DEPS} -> $ENV{VORREL_WIN_DEPS} (from the environment)")
  endif()
  list(REMOVE_ITEM CMAKE_FIND_ROOT_PATH "${VORREL_WIN_DEPS}")
  set(VORREL_WIN_DEPS "$ENV{VORREL_WIN_DEPS}" CACHE PATH "Prefix of the cross-built Windows dependencies" FORCE)
  set(VORREL_WIN_DEPS "$ENV{VORREL_WIN_DEPS}")
  list(APPEND CMAKE_FIND_ROOT_PATH "${VORREL_WIN_DEPS}")
endif()

if("${VORREL_WIN_DEPS}" STREQUAL "")
  message(WARNING
    "VORREL_WIN_DEPS is not set: no third-party library is available to the Windows build, "
    "and whatever needs one is left out. Run scripts/build-win-deps.sh and configure with "
    "VORREL_WIN_DEPS=\"$(scripts/build-win-deps.sh --prefix)\" in the environment.")
  set(VORREL_HAVE_DEPS OFF)
  return()
endif()

set(_deps_root "${VORREL_WIN_DEPS}")
set(_mingw_lib "/usr/x86_64-w64-mingw32/lib")
if(NOT EXISTS "${_deps_root}/.complete")
  message(FATAL_ERROR "VORREL_WIN_DEPS=${_deps_root} is not a finished build of scripts/build-win-deps.sh (run it).")
endif()

set(_dep_missing)
# vorrel_win_dep(<name> <library file> [INCLUDES dirs...] [LINK targets/libs...] [DEFINES defs...])
function(vorrel_win_dep name file)
  cmake_parse_arguments(A "" "" "INCLUDES;LINK;DEFINES" ${ARGN})
  if(NOT EXISTS "${file}")
    set(_dep_missing ${_dep_missing} "${file}" PARENT_SCOPE)
    return()
  endif()
  add_library(dep::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(dep::${name} PROPERTIES
    IMPORTED_LOCATION "${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${A_INCLUDES}"
    INTERFACE_LINK_LIBRARIES "${A_LINK}"
    INTERFACE_COMPILE_DEFINITIONS "${A_DEFINES}")
endfunction()

set(_inc "${_deps_root}/include")
set(_lib "${_deps_root}/lib")
# zlib's header sits in the cross compiler's own include folder.
vorrel_win_dep(zlib       "${_mingw_lib}/libz.a")
vorrel_win_dep(png        "${_lib}/libpng16.a"      INCLUDES "${_inc}" LINK dep::zlib)
vorrel_win_dep(jpeg       "${_lib}/libjpeg.a"       INCLUDES "${_inc}")
vorrel_win_dep(gif        "${_lib}/libgif.a"        INCLUDES "${_inc}")
vorrel_win_dep(bz2        "${_lib}/libbz2.a"        INCLUDES "${_inc}")
vorrel_win_dep(zip        "${_lib}/libzip.a"        INCLUDES "${_inc}" LINK dep::bz2 dep::zlib advapi32 DEFINES ZIP_STATIC)
# json-c takes its blocks from the private heaps of platform/win32/JsonHeap.cpp:
# the build links a copy of the library whose allocator calls are renamed.
set(_jsonc "${CMAKE_BINARY_DIR}/deps/libjson-c-heaps.a")
if(EXISTS "${_lib}/libjson-c.a" AND ("${_lib}/libjson-c.a" IS_NEWER_THAN "${_jsonc}"
                                     OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${_jsonc}"))
  find_program(VORREL_MINGW_OBJCOPY NAMES x86_64-w64-mingw32-objcopy REQUIRED)
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/deps")
  set(_renames)
  foreach(_pair malloc=JsonHeap_Malloc calloc=JsonHeap_Calloc realloc=JsonHeap_Realloc free=JsonHeap_Free
                strdup=JsonHeap_Strdup __mingw_vasprintf=JsonHeap_Vasprintf)
    list(APPEND _renames --redefine-sym ${_pair})
  endforeach()
  execute_process(COMMAND "${VORREL_MINGW_OBJCOPY}" ${_renames} "${_lib}/libjson-c.a" "${_jsonc}"
                  RESULT_VARIABLE _objcopy_rc)
  if(NOT _objcopy_rc EQUAL 0)
    message(FATAL_ERROR "could not make ${_jsonc} from ${_lib}/libjson-c.a")
  endif()
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_lib}/libjson-c.a")
vorrel_win_dep(jsonc      "${_jsonc}"               INCLUDES "${_inc}" "${_inc}/json-c" LINK vorrel_platform)
vorrel_win_dep(freetype   "${_lib}/libfreetype.a"   INCLUDES "${_inc}/freetype2" LINK dep::zlib)
vorrel_win_dep(ogg        "${_lib}/libogg.a"        INCLUDES "${_inc}")
vorrel_win_dep(vorbisidec "${_lib}/libvorbisidec.a" INCLUDES "${_inc}" LINK dep::ogg)
# The Win32 and Direct3D 11 backends are in the library; their system
# libraries only become imports when a backend is actually used.
vorrel_win_dep(imgui      "${_lib}/libimgui.a"      INCLUDES "${_inc}/imgui" LINK imm32 gdi32 dwmapi d3dcompiler)
# Built with the engine's settings header (src/physics/box2d), which users must see too.
vorrel_win_dep(box2d      "${_lib}/libbox2d.a"      INCLUDES "${_inc}" DEFINES B2_USER_SETTINGS)

if(_dep_missing)
  list(JOIN _dep_missing "\n  " _m)
  message(FATAL_ERROR "VORREL_WIN_DEPS=${_deps_root} lacks:\n  ${_m}\nRebuild it with scripts/build-win-deps.sh.")
endif()
set(VORREL_HAVE_DEPS ON)
