// The three shaders that draw text of distance-field fonts, written with the
// shader writer as game shaders (the builder stores them in the game data
// under the names the runtime looks for). Each samples the glyph image's
// alpha as a distance: 0.5 on the outline, above inside.
//   sdf          plain: vertex colour, coverage smoothed over about one
//                screen pixel (lk_SDF_Dist_UV scales the coordinates'
//                screen derivatives into distance units)
//   sdf_effect   glow below outline below core, each with its colour and
//                alpha, thresholds from the lk_SDF_* uniforms
//   sdf_blur     the drop shadow: lk_SDF_Blur_Col over a smooth ramp
//                between the two values of lk_SDF_Blur_MinMax
#pragma once

#include <string>
#include <vector>

#include "TestShaderPrograms.h"

namespace shaderbc {

// The shader names in the game data, in the order plain, effect, blur, and
// the writer programs that make them.
extern const char* const kSdfShaderNames[3];
extern const char* const kSdfShaderPrograms[3];

// The program by name ("sdf", "sdf_effect", "sdf_blur"); false for another.
bool SdfShader_Write(const std::string& name, TestShaderProgram* out);

}  // namespace shaderbc
