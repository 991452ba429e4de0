# Third-party libraries. Every library gets one imported name, dep::<name>,
# that the subsystems link; where it comes from differs by build.
#   test host : Debian's -dev packages; the rigid-body library from the
#               prefix that scripts/build-host-deps.sh fills (run here)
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

vorrel_pkg(zlib zlib)
vorrel_pkg(png libpng)
vorrel_pkg(jpeg libjpeg)
vorrel_pkg(zip libzip)
vorrel_pkg(jsonc json-c)
vorrel_pkg(freetype freetype2)
vorrel_pkg(ogg ogg)
vorrel_pkg(vorbisidec vorbisidec)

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
  "${CMAKE_SOURCE_DIR}/scripts/build-host-deps.sh" "${CMAKE_SOURCE_DIR}/src/physics/box2d/b2_user_settings.h")
add_library(dep::box2d STATIC IMPORTED GLOBAL)
set_target_properties(dep::box2d PROPERTIES
  IMPORTED_LOCATION "${VORREL_HOST_DEPS}/lib/libbox2d.a"
  INTERFACE_INCLUDE_DIRECTORIES "${VORREL_HOST_DEPS}/include"
  INTERFACE_COMPILE_DEFINITIONS B2_USER_SETTINGS)

find_package(BZip2 REQUIRED)
add_library(dep::bz2 ALIAS BZip2::BZip2)

find_library(GIF_LIB gif REQUIRED)
add_library(dep_gif INTERFACE)
target_link_libraries(dep_gif INTERFACE ${GIF_LIB})
add_library(dep::gif ALIAS dep_gif)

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
