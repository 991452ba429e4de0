// The one error type of the game data builder: a bad project description,
// an unresolved name, or a broken variant that the game cannot carry.
#pragma once

#include <stdexcept>
#include <string>

namespace vorrel::builder {

class BuildError : public std::runtime_error {
public:
    explicit BuildError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace vorrel::builder
