# Third-party libraries. Every library gets one imported name, dep::<name>,
# that the subsystems link; where it comes from differs by build.
#   test host : Debian's -dev packages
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
vorrel_pkg(box2d box2d)

find_package(BZip2 REQUIRED)
add_library(dep::bz2 ALIAS BZip2::BZip2)

find_library(GIF_LIB gif REQUIRED)
add_library(dep_gif INTERFACE)
target_link_libraries(dep_gif INTERFACE ${GIF_LIB})
add_library(dep::gif ALIAS dep_gif)

vorrel_pkg(imgui imgui)
set(VORREL_HAVE_DEPS ON)

if(VORREL_BENCH)
  find_package(benchmark REQUIRED)
endif()
