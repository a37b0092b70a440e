// Reading a command's named arguments, with the text the page gets when one is
// missing or of the wrong type.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/command.h"

namespace lv {

// "invalid args `name` for command `book_begin`: missing required key".
class ArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Typed access to one call's arguments; each getter throws ArgumentError.
class NamedArgs {
public:
    NamedArgs(const Payload& payload, std::string command);

    std::string string(const char* key) const;
    // Absent and null both mean "not given".
    std::optional<std::string> optional_string(const char* key) const;
    // Integers from 0 to 2^64-1; negatives, fractions and larger values fail.
    std::uint64_t u64(const char* key) const;
    // An array of strings.
    std::vector<std::string> strings(const char* key) const;
    // An array of integers 0 to 255.
    Bytes bytes(const char* key) const;

private:
    const nlohmann::json* find(const char* key) const;
    const nlohmann::json& require(const char* key) const;
    [[noreturn]] void fail(const char* key, const std::string& what) const;

    const Payload& payload_;
    std::string command_;
};

}  // namespace lv
