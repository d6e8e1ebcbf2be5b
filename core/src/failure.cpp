#include "quenlith/failure.h"

namespace quenlith {

std::string Utf8Text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string Describe(const Failure& failure) {
    std::string line = "cannot " + failure.step;
    if (!failure.path.empty()) {
        line += " \"" + Utf8Text(failure.path) + "\"";
    }
    return line + ": " + failure.reason;
}

namespace platform {

Failure LastError(const char* step, const std::filesystem::path& path) {
    return {step, path, LastErrorText()};
}

} // namespace platform

} // namespace quenlith
