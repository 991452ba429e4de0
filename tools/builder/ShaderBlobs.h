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
// The reflection of a compiled container (its RDEF and ISGN chunks):
// constant buffers with their variables, samplers and vertex inputs.
// False (why says what) when the container or a table does not fit, or it
// has no RDEF chunk.
bool ShaderContainer_Reflect(const std::vector<uint8_t>& container, shaderbc::ShaderDeclStage* out, std::string* why);
// A stage from a bytecode file: the declared tables, or the container's
// reflection when none are declared; with both they must agree. False
// (why says what) otherwise.
bool ShaderStage_FromBytecode(const std::vector<uint8_t>& bytecode, const shaderbc::ShaderDeclStage& declared,
                              bool hasDeclaration, shaderbc::ShaderDeclStage* out, std::string* why);
// The vertex and pixel blobs of a program of the shader writer; false for
// an unknown program.
bool ShaderBlobs_Write(const std::string& program, std::vector<uint8_t>* vertex, std::vector<uint8_t>* pixel);

}  // namespace vorrel::builder
