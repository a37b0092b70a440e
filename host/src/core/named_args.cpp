/*
 * Typed getters over a command's JSON arguments. Each looks its key up through find, which first
 * rejects a raw byte body or non-object arguments, then checks the value's kind and converts it.
 * Every failure goes through fail, which throws ArgumentError naming the key and the command, so a
 * getter either returns a valid value or throws.
 */
#include "core/named_args.h"

#include <cmath>

namespace lv {
namespace {

// How a wrong value is named in the error: numbers as written, the rest by
// their kind (a long string has no place in a one-line message).
std::string describe(const nlohmann::json& value) {
    // Booleans and numbers print as written (true, 42, 3.5); strings, arrays, objects and binary
    // data are named only by their kind.
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return value.dump();
        case nlohmann::json::value_t::string: return "a string";
        case nlohmann::json::value_t::array: return "an array";
        case nlohmann::json::value_t::object: return "an object";
        case nlohmann::json::value_t::binary: return "binary data";
        default: return value.dump();
    }
}

// Accepts unsigned and non-negative signed integers directly, and whole floats below 2^64 so the
// cast cannot overflow; 3.0 gives 3, while 3.5 and -1 give nothing.
std::optional<std::uint64_t> as_u64(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
        return std::nullopt;
    }
    if (value.is_number_float()) {
        // JSON numbers beyond 2^53 arrive as floats; accept only whole
        // values that fit.
        const double d = value.get<double>();
        if (std::isfinite(d) && d >= 0 && std::floor(d) == d && d < 18446744073709551616.0) {
            return static_cast<std::uint64_t>(d);
        }
    }
    return std::nullopt;
}

}  // namespace

NamedArgs::NamedArgs(const Payload& payload, std::string command)
    : payload_(payload), command_(std::move(command)) {}

void NamedArgs::fail(const char* key, const std::string& what) const {
    throw ArgumentError("invalid args `" + std::string(key) + "` for command `" + command_ +
                        "`: " + what);
}

const nlohmann::json* NamedArgs::find(const char* key) const {
    // A raw body fails for every key, even optional ones.
    if (payload_.kind != Payload::Kind::Named) fail(key, "expected named arguments, got a raw byte body");
    // A call without arguments may come as null rather than {}.
    if (payload_.args.is_null()) return nullptr;
    if (!payload_.args.is_object()) fail(key, "expected named arguments, got " + describe(payload_.args));
    const auto it = payload_.args.find(key);
    return it == payload_.args.end() ? nullptr : &*it;
}

const nlohmann::json& NamedArgs::require(const char* key) const {
    const nlohmann::json* value = find(key);
    if (!value) fail(key, "missing required key");
    return *value;
}

std::string NamedArgs::string(const char* key) const {
    const nlohmann::json& value = require(key);
    if (!value.is_string()) fail(key, "expected a string, got " + describe(value));
    return value.get<std::string>();
}

std::optional<std::string> NamedArgs::optional_string(const char* key) const {
    const nlohmann::json* value = find(key);
    // A key that is present with null is treated like an absent one.
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_string()) fail(key, "expected a string or null, got " + describe(*value));
    return value->get<std::string>();
}

std::uint64_t NamedArgs::u64(const char* key) const {
    const nlohmann::json& value = require(key);
    const auto n = as_u64(value);
    if (!n) fail(key, "expected an unsigned 64-bit integer, got " + describe(value));
    return *n;
}

std::vector<std::string> NamedArgs::strings(const char* key) const {
    const nlohmann::json& value = require(key);
    const std::string expected = "expected an array of strings";
    if (!value.is_array()) fail(key, expected + ", got " + describe(value));
    std::vector<std::string> out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // The first non-string element fails the whole call, e.g. "…got an object at index 2".
        if (!value[i].is_string()) fail(key, expected + ", got " + describe(value[i]) + " at index " + std::to_string(i));
        out.push_back(value[i].get<std::string>());
    }
    return out;
}

Bytes NamedArgs::bytes(const char* key) const {
    const nlohmann::json& value = require(key);
    const std::string expected = "expected an array of integers 0 to 255";
    if (!value.is_array()) fail(key, expected + ", got " + describe(value));
    Bytes out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto n = as_u64(value[i]);
        // 256 and -1 fail; 255.0 passes, since as_u64 accepts whole floats.
        if (!n || *n > 255) {
            fail(key, expected + ", got " + describe(value[i]) + " at index " + std::to_string(i));
        }
        out.push_back(static_cast<std::uint8_t>(*n));
    }
    return out;
}

}  // namespace lv
