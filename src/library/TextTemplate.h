// Template filling of texts: "{0}", "{1}" ... are replaced by argument texts.
#pragma once

#include <string>
#include <vector>

// Fills a template with argument texts. Placeholders of missing arguments
// stay as written; with `escapes`, "{{" and "}}" give single braces. A null
// template gives ""; no arguments give the template unchanged.
std::string Template_Format(const char* templateText, const std::vector<std::string>& arguments, bool escapes);
