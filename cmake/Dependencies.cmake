# Third-party libraries. Every library gets one imported name, dep::<name>,
# that the subsystems link; where it comes from differs by build.
#   test host : Debian's -dev packages; the rigid-body library from the
#               prefix that scripts/build-host-deps.sh fills (run here); in
#               fuzz builds the decoders from its --fuzz prefix
#   Windows   : the prefix that scripts/build-win-deps.sh fills (VORREL_WIN_DEPS)
# VORREL_HAVE_DEPS tells whether the dep:: targets exist: always on the test
# host, only with VORREL_WIN_DEPS on Windows.

if(WIN32)
  include(WinDependencies)
  return()
endif()

find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)

function(vorrel_pkg name module)
  pkg_check_modules(_P_${name} REQUIRED IMPORTED_TARGET GLOBAL ${module})
  add_library(dep::${name} ALIAS PkgConfig::_P_${name})
endfunction()

find_package(BZip2 REQUIRED)
add_library(dep::bz2 ALIAS BZip2::BZip2)

if(VORREL_FUZZ)
  # Fuzz builds: the decoders that parse outside input, built from Debian's
  # sources with the fuzz build's instrumentation (the engine's sanitizer
  # flags and the fuzzer's coverage), so the targets see and check their
  # parsing. FFmpeg's shared objects are found through the fuzz programs'
  # run path (vorrel_fuzz_target); its headers stay Debian's (same version).
  set(_fuzz_flags -fsanitize=fuzzer-no-link)
  if(VORREL_SANITIZE)
    list(APPEND _fuzz_flags ${_san})
  else()
    list(APPEND _fuzz_flags -fsanitize=address -fno-omit-frame-pointer)
  endif()
  # Undefined behaviour inside those libraries is reported in the target's
  # output (the smoke runs' logs, a target run by hand) and the run goes on:
  # it is theirs to mend, and some is met at once (libogg offsets a null
  # buffer when it is given no bytes; Tremor and libogg shift negative
  # values). Memory errors stop the run as anywhere.
  list(JOIN _fuzz_flags " " _fuzz_cflags)
  string(APPEND _fuzz_cflags " -fsanitize-recover=undefined")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "CC=${CMAKE_C_COMPILER}" "CXX=${CMAKE_CXX_COMPILER}"
            "VORREL_FUZZ_CFLAGS=${_fuzz_cflags}" bash "${CMAKE_SOURCE_DIR}/scripts/build-host-deps.sh" --fuzz
    OUTPUT_VARIABLE VORREL_FUZZ_DEPS OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _fuzz_deps_rc)
  if(NOT _fuzz_deps_rc EQUAL 0 OR NOT EXISTS "${VORREL_FUZZ_DEPS}/.complete")
    message(FATAL_ERROR "scripts/build-host-deps.sh --fuzz failed (see above)")
  endif()
  message(STATUS "Instrumented decoders: ${VORREL_FUZZ_DEPS}")
  set(_inc "${VORREL_FUZZ_DEPS}/include")
  set(_lib "${VORREL_FUZZ_DEPS}/lib")
  # vorrel_fuzz_dep(<name> <library file> [INCLUDES dirs...] [LINK targets...]):
  # a program that links one links the sanitizers' run-time too (the build
  # tools as well as the engine's programs).
  function(vorrel_fuzz_dep name file)
    cmake_parse_arguments(A "" "" "INCLUDES;LINK" ${ARGN})
    add_library(dep::${name} STATIC IMPORTED GLOBAL)
    set_target_properties(dep::${name} PROPERTIES IMPORTED_LOCATION "${_lib}/${file}"
      INTERFACE_INCLUDE_DIRECTORIES "${_inc};${A_INCLUDES}" INTERFACE_LINK_LIBRARIES "${A_LINK}"
      INTERFACE_LINK_OPTIONS "${_fuzz_flags}")
  endfunction()
  vorrel_fuzz_dep(zlib libz.a)
  vorrel_fuzz_dep(png libpng16.a LINK dep::zlib m)
  vorrel_fuzz_dep(jpeg libjpeg.a)
  vorrel_fuzz_dep(gif libgif.a)
  vorrel_fuzz_dep(zip libzip.a LINK dep::bz2 dep::zlib)
  vorrel_fuzz_dep(jsonc libjson-c.a INCLUDES "${_inc}/json-c")
  vorrel_fuzz_dep(freetype libfreetype.a INCLUDES "${_inc}/freetype2" LINK dep::zlib)
  vorrel_fuzz_dep(ogg libogg.a)
  vorrel_fuzz_dep(vorbisidec libvorbisidec.a LINK dep::ogg)
else()
  vorrel_pkg(zlib zlib)
  vorrel_pkg(png libpng)
  vorrel_pkg(jpeg libjpeg)
  vorrel_pkg(zip libzip)
  vorrel_pkg(jsonc json-c)
  vorrel_pkg(freetype freetype2)
  vorrel_pkg(ogg ogg)
  vorrel_pkg(vorbisidec vorbisidec)
  find_library(GIF_LIB gif REQUIRED)
  add_library(dep_gif INTERFACE)
  target_link_libraries(dep_gif INTERFACE ${GIF_LIB})
  add_library(dep::gif ALIAS dep_gif)
endif()

# The rigid-body library with the engine's settings header (32-point
# polygons), not Debian's build: the script builds it once per cache key.
execute_process(
  COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/build-host-deps.sh"
  OUTPUT_VARIABLE VORREL_HOST_DEPS OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _host_deps_rc)
if(NOT _host_deps_rc EQUAL 0 OR NOT EXISTS "${VORREL_HOST_DEPS}/.complete")
  message(FATAL_ERROR "scripts/build-host-deps.sh failed (see above)")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${CMAKE_SOURCE_DIR}/scripts/build-host-deps.sh" "${CMAKE_SOURCE_DIR}/scripts/deps-recipes.sh"
  "${CMAKE_SOURCE_DIR}/src/physics/box2d/b2_user_settings.h")
add_library(dep::box2d STATIC IMPORTED GLOBAL)
set_target_properties(dep::box2d PROPERTIES
  IMPORTED_LOCATION "${VORREL_HOST_DEPS}/lib/libbox2d.a"
  INTERFACE_INCLUDE_DIRECTORIES "${VORREL_HOST_DEPS}/include"
  INTERFACE_COMPILE_DEFINITIONS B2_USER_SETTINGS)

vorrel_pkg(imgui imgui)
# The test host's video decoder.
vorrel_pkg(avformat libavformat)
vorrel_pkg(avcodec libavcodec)
vorrel_pkg(avutil libavutil)
vorrel_pkg(swscale libswscale)
vorrel_pkg(swresample libswresample)
set(VORREL_HAVE_DEPS ON)

# vorrel_open_on_first_use(<target> <dep> <library> <define>): <target> takes
# dep::<dep>'s headers only and opens the shared library itself; <define>
# names the soname of the lib<library> built against.
function(vorrel_open_on_first_use target dep library define)
  target_include_directories(${target} SYSTEM PUBLIC $<TARGET_PROPERTY:dep::${dep},INTERFACE_INCLUDE_DIRECTORIES>)
  find_library(VORREL_${dep}_FILE ${library} REQUIRED)
  execute_process(COMMAND "${CMAKE_OBJDUMP}" -p "${VORREL_${dep}_FILE}" OUTPUT_VARIABLE _dynamic)
  if(NOT _dynamic MATCHES "SONAME +([^\n ]+)")
    message(FATAL_ERROR "no soname found in ${VORREL_${dep}_FILE}")
  endif()
  target_compile_definitions(${target} PRIVATE ${define}="${CMAKE_MATCH_1}")
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
endfunction()

if(VORREL_BENCH)
  find_package(benchmark REQUIRED)
endif()
