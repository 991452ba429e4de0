// Shader blobs of the SHDR chunk: a 52-byte header of counts and table
// offsets, the constant buffer (20-byte), variable (32-byte), sampler and
// texture (12-byte) and input element (20-byte) tables, their names, then
// the Direct3D 11 bytecode. Offsets count from the blob's start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TestShaderPrograms.h"

namespace vorrel::builder {

std::vector<uint8_t> ShaderBlob_Write(const shaderbc::ShaderDeclStage& stage);
// The vertex and pixel blobs of a program of the shader writer; false for
// an unknown program.
bool ShaderBlobs_Write(const std::string& program, std::vector<uint8_t>* vertex, std::vector<uint8_t>* pixel);

}  // namespace vorrel::builder
