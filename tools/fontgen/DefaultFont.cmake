# vorrel_default_font(<target>): renders the built-in default font with
# FreeType at build time and adds its arrays to <target>. The generator runs
# on the machine that builds, so a cross build compiles it with the build
# machine's own compiler and FreeType.
set(VORREL_FONTGEN_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(VORREL_DEFAULT_FONT_FILE "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"
    CACHE FILEPATH "Face the built-in default font is rendered from")

function(vorrel_default_font target)
  set(_src "${VORREL_FONTGEN_DIR}/main.cpp")
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/DefaultFontData.cpp")
  if(CMAKE_CROSSCOMPILING)
    find_program(VORREL_BUILD_CXX NAMES c++ g++ clang++ REQUIRED)
    find_program(VORREL_BUILD_PKG_CONFIG NAMES pkg-config REQUIRED)
    execute_process(COMMAND "${VORREL_BUILD_PKG_CONFIG}" --cflags --libs freetype2
                    OUTPUT_VARIABLE _ft OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(_ft UNIX_COMMAND "${_ft}")
    set(_gen "${CMAKE_CURRENT_BINARY_DIR}/vorrel-fontgen-build")
    add_custom_command(OUTPUT "${_gen}"
      COMMAND "${VORREL_BUILD_CXX}" -std=c++20 -O1 ${_src} ${_ft} -o "${_gen}"
      DEPENDS ${_src}
      COMMENT "Building the default-font writer for the build machine"
      VERBATIM)
    set(_run "${_gen}")
    set(_deps "${_gen}")
  else()
    if(NOT TARGET vorrel-fontgen)
      add_executable(vorrel-fontgen ${_src})
      target_link_libraries(vorrel-fontgen PRIVATE dep::freetype)
    endif()
    set(_run $<TARGET_FILE:vorrel-fontgen>)
    set(_deps vorrel-fontgen)
  endif()
  add_custom_command(OUTPUT "${_out}"
    COMMAND ${_run} "${VORREL_DEFAULT_FONT_FILE}" "${_out}"
    DEPENDS ${_deps} "${VORREL_DEFAULT_FONT_FILE}"
    COMMENT "Rendering the built-in default font"
    VERBATIM)
  target_sources(${target} PRIVATE "${_out}")
endfunction()
