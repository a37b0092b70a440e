// What passes between the page and a host command, independent of the shell
// that carries it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lv {

using Bytes = std::vector<std::uint8_t>;

// A command call's payload: named arguments (a JSON object) or a raw byte body.
struct Payload {
    enum class Kind { Named, Raw };
    Kind kind = Kind::Named;
    nlohmann::json args = nlohmann::json::object();  // Kind::Named
    Bytes body;                                       // Kind::Raw

    static Payload named(nlohmann::json a) { return {Kind::Named, std::move(a), {}}; }
    static Payload raw(Bytes b) { return {Kind::Raw, nlohmann::json::object(), std::move(b)}; }
};

// A command's answer: a JSON value, raw bytes, or a plain error text.
struct Answer {
    enum class Kind { Json, Raw, Error };
    Kind kind = Kind::Json;
    nlohmann::json value;  // Kind::Json
    Bytes bytes;           // Kind::Raw
    std::string error;     // Kind::Error

    static Answer json(nlohmann::json v) { return {Kind::Json, std::move(v), {}, {}}; }
    static Answer raw(Bytes b) { return {Kind::Raw, nullptr, std::move(b), {}}; }
    static Answer fail(std::string e) { return {Kind::Error, nullptr, {}, std::move(e)}; }
    bool ok() const { return kind != Kind::Error; }
};

// Sends the answer of one call. It may be invoked from any thread; the shell
// moves it to its own event loop before touching the web view.
using Reply = std::function<void(Answer)>;

// The error text of a call whose command name no handler takes.
inline std::string unknown_command_error(const std::string& name) { return "command " + name + " not found"; }

}  // namespace lv
