# vorrel_builtin_shaders(<target>): writes the built-in shaders as C++ arrays
# at build time and adds them to <target>. The generator runs on the machine
# that builds, so a cross build compiles it with the build machine's own
# compiler.
set(VORREL_SHADER_TOOL_DIR "${CMAKE_CURRENT_LIST_DIR}")

function(vorrel_builtin_shaders target)
  set(_dir "${VORREL_SHADER_TOOL_DIR}")
  set(_tool_sources
    "${_dir}/gen/main.cpp" "${_dir}/ShaderBytecode.cpp" "${_dir}/BuiltinShaderPrograms.cpp"
    "${PROJECT_SOURCE_DIR}/src/core/Hash.cpp" "${PROJECT_SOURCE_DIR}/src/core/CoreServices.cpp"
    "${PROJECT_SOURCE_DIR}/src/core/AsciiCase.cpp")
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/BuiltinShaderCode.cpp")
  if(CMAKE_CROSSCOMPILING)
    find_program(VORREL_BUILD_CXX NAMES c++ g++ clang++ REQUIRED)
    set(_gen "${CMAKE_CURRENT_BINARY_DIR}/vorrel-shadergen-build")
    add_custom_command(OUTPUT "${_gen}"
      COMMAND "${VORREL_BUILD_CXX}" -std=c++20 -O1 "-I${PROJECT_SOURCE_DIR}/src" ${_tool_sources} -o "${_gen}"
      DEPENDS ${_tool_sources} "${_dir}/ShaderBytecode.h" "${_dir}/BuiltinShaderPrograms.h"
      COMMENT "Building the shader writer for the build machine"
      VERBATIM)
    set(_run "${_gen}")
    set(_deps "${_gen}")
  else()
    if(NOT TARGET vorrel-shadergen)
      add_executable(vorrel-shadergen ${_tool_sources})
      target_link_libraries(vorrel-shadergen PRIVATE vorrel_options)
    endif()
    set(_run $<TARGET_FILE:vorrel-shadergen>)
    set(_deps vorrel-shadergen)
  endif()
  add_custom_command(OUTPUT "${_out}"
    COMMAND ${_run} "${_out}"
    DEPENDS ${_deps}
    COMMENT "Writing the built-in shaders"
    VERBATIM)
  target_sources(${target} PRIVATE "${_out}")
endfunction()
