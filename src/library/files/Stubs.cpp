/*
 * Gives the five zip builtins empty bodies: each ignores its arguments, leaves the result
 * untouched and raises no error.
 */
#include "core/RValue.h"
#include "library/files/FileFormats.h"
void F_ZipUnzip(RValue&, CInstance*, CInstance*, int, RValue*) {}
void F_ZipUnzipAsync(RValue&, CInstance*, CInstance*, int, RValue*) {}
void F_ZipCreate(RValue&, CInstance*, CInstance*, int, RValue*) {}
void F_ZipAddFile(RValue&, CInstance*, CInstance*, int, RValue*) {}
void F_ZipSave(RValue&, CInstance*, CInstance*, int, RValue*) {}
