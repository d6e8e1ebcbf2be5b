#include "quenlith/failure.h"

#include <utility>

namespace quenlith {

namespace {

thread_local FailureScope* t_scope = nullptr;
thread_local Failure* t_record = nullptr;

} // namespace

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

FailureScope::FailureScope() : outer_(t_scope) {
    t_scope = this;
    t_record = &failure_;
}

FailureScope::~FailureScope() {
    t_scope = outer_;
    t_record = outer_ != nullptr ? &outer_->failure_ : nullptr;
}

Failure FailureScope::Take(const char* step, const std::filesystem::path& path) const {
    if (failure_.Failed()) {
        return failure_;
    }
    return {step, path, "the reason is not known"};
}

namespace platform {

bool RecordFailure(const char* step, const std::filesystem::path& path) {
    if (t_record == nullptr || t_record->Failed()) {
        return false;
    }
    return RecordFailure(step, path, LastErrorText());
}

bool RecordFailure(const char* step, const std::filesystem::path& path, std::string reason) {
    if (t_record != nullptr && !t_record->Failed()) {
        *t_record = {step, path, std::move(reason)};
    }
    return false;
}

} // namespace platform

} // namespace quenlith
