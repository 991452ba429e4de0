# Build helpers shared by every subsystem, tool and test folder.

set(VORREL_WARNINGS
  -Wall -Wextra -Wformat=2 -Wformat-security -Wundef -Wvla
  -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports false overlaps inside libstdc++ string code at -O3.
  list(APPEND VORREL_WARNINGS -Wno-restrict)
endif()
if(VORREL_WERROR)
  list(APPEND VORREL_WARNINGS -Werror)
endif()

add_library(vorrel_options INTERFACE)
target_compile_options(vorrel_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:${VORREL_WARNINGS}>)
target_include_directories(vorrel_options INTERFACE "${PROJECT_SOURCE_DIR}/src")
if(WIN32)
  target_compile_definitions(vorrel_options INTERFACE
    VORREL_WIN32=1 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0A00)
  # Vorrel.exe and the test programs carry their C/C++ runtimes and winpthread.
  target_link_options(vorrel_options INTERFACE -static -static-libgcc -static-libstdc++)
else()
  target_compile_definitions(vorrel_options INTERFACE VORREL_HOST=1)
  find_package(Threads REQUIRED)
  target_link_libraries(vorrel_options INTERFACE Threads::Threads ${CMAKE_DL_LIBS})
  # Every test program carries the whole engine's debug information: kept
  # compressed, a full build tree takes a fraction of the disk.
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-Wl,--compress-debug-sections=zlib" VORREL_LINK_COMPRESS_DEBUG)
  if(VORREL_LINK_COMPRESS_DEBUG)
    target_link_options(vorrel_options INTERFACE "-Wl,--compress-debug-sections=zlib")
  endif()
endif()
if(VORREL_SANITIZE AND NOT WIN32)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_compile_options(vorrel_options INTERFACE ${_san})
  target_link_options(vorrel_options INTERFACE ${_san})
  # Position-dependent test programs carry no dynamic relocation table (a
  # third of an instrumented program's size).
  target_link_options(vorrel_options INTERFACE -no-pie)
endif()

if(VORREL_TSAN AND NOT WIN32)
  set(_tsan -fsanitize=thread -fno-omit-frame-pointer)
  target_compile_options(vorrel_options INTERFACE ${_tsan})
  target_link_options(vorrel_options INTERFACE ${_tsan})
endif()

if(VORREL_FUZZ AND (WIN32 OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
  message(FATAL_ERROR "VORREL_FUZZ needs Clang on the test host (scripts/fuzz.sh)")
endif()

# Fuzz builds: the library's code reports coverage to the fuzzer, so the
# targets see the whole engine they reach, not only their entry files.
function(vorrel_fuzz_instrument target)
  if(VORREL_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# vorrel_fuzz_target(<name> SOURCES files... [LIBS targets...] [DEFINES defs...]):
# a libFuzzer program, built in fuzz builds only (scripts/fuzz.sh runs it,
# scripts/test.sh runs it briefly on its seeds).
function(vorrel_fuzz_target name)
  if(NOT VORREL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;DEFINES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE vorrel_options ${A_LIBS})
  target_compile_definitions(${name} PRIVATE ${A_DEFINES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
  # The instrumented FFmpeg libraries (cmake/Dependencies.cmake) before Debian's.
  set_target_properties(${name} PROPERTIES BUILD_RPATH "${VORREL_FUZZ_DEPS}/lib")
  set_property(GLOBAL APPEND PROPERTY VORREL_FUZZ_TARGETS ${name})
endfunction()

# Collects the sources of a folder for this build: files under a win32/ or
# d3d11/ folder are Windows-only, files under a host/ folder test-host only.
function(vorrel_collect_sources out dir)
  file(GLOB_RECURSE _all CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  set(_keep)
  foreach(f IN LISTS _all)
    file(RELATIVE_PATH _rel "${dir}" "${f}")
    if(WIN32)
      if(_rel MATCHES "(^|/)host/")
        continue()
      endif()
    else()
      if(_rel MATCHES "(^|/)(win32|d3d11)/")
        continue()
      endif()
    endif()
    list(APPEND _keep "${f}")
  endforeach()
  set(${out} "${_keep}" PARENT_SCOPE)
endfunction()

# vorrel_subsystem(<name> [DEPS targets...]) : static library vorrel_<name>
# from every source under the current folder.
function(vorrel_subsystem name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  vorrel_collect_sources(_src "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT _src)
    add_library(vorrel_${name} INTERFACE)
    target_link_libraries(vorrel_${name} INTERFACE vorrel_options ${A_DEPS})
    return()
  endif()
  add_library(vorrel_${name} STATIC ${_src})
  target_link_libraries(vorrel_${name} PUBLIC vorrel_options ${A_DEPS})
  vorrel_fuzz_instrument(vorrel_${name})
endfunction()

# vorrel_test(<name> [SOURCES files...] [LIBS targets...]) : a GoogleTest
# program. Without SOURCES, every source of the current folder. On the test
# host each case is its own CTest test; the Windows build runs the whole
# program as one test under Wine.
function(vorrel_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT A_SOURCES)
    vorrel_collect_sources(A_SOURCES "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE vorrel_options ${A_LIBS} GTest::gtest GTest::gtest_main)
  if(VORREL_GC_AUDIT AND NOT WIN32)
    target_link_libraries(${name} PRIVATE vorrel_gc_audit_host)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 at -O2 reports false bounds overflows inside libstdc++'s
    # container code that the tests instantiate.
    target_compile_options(${name} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
  endif()
  target_compile_definitions(${name} PRIVATE
    VORREL_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
    VORREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(WIN32)
    add_test(NAME ${name} COMMAND ${name})
  else()
    include(GoogleTest)
    # Temporary files go under the build tree: other checkouts on the same
    # machine run the same tests with the same file names at the same time.
    set(_tmp "${CMAKE_BINARY_DIR}/test-tmp")
    file(MAKE_DIRECTORY "${_tmp}")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "TEST_TMPDIR=${_tmp}")
  endif()
endfunction()

# Adds every child folder that has a CMakeLists.txt.
function(vorrel_add_children)
  file(GLOB _children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT _children)
  foreach(c IN LISTS _children)
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${c}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${c}/CMakeLists.txt")
      add_subdirectory(${c})
    endif()
  endforeach()
endfunction()
