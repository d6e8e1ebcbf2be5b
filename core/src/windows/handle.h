// The Windows implementation's file handle, its write loop and its exclusive temporaries.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>

#include <windows.h>

namespace quenlith::fs {

// Owns a handle and closes it on every path out of a function.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    ~Handle() { Reset(); }

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Closes now and reports the result.
    bool Close() { return ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }

  private:
    void Reset() {
        if (valid()) {
            ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
        }
    }
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Writes all of `data` at the file's position, in pieces a single call can take.
inline bool WriteAll(HANDLE file, std::string_view data) {
    while (!data.empty()) {
        const DWORD chunk = data.size() > 1u << 20 ? 1u << 20 : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!::WriteFile(file, data.data(), chunk, &written, nullptr) || written == 0) {
            return false;
        }
        data.remove_prefix(written);
    }
    return true;
}

// Creates a new file, opened for writing and shared with nobody, under a path that `next_path`
// makes up; tries further paths while one is taken. Leaves the path used in `path`.
inline Handle CreateExclusive(const std::function<std::filesystem::path()>& next_path, DWORD attributes,
                              std::filesystem::path& path, int attempts = 100) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        path = next_path();
        Handle out(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr));
        if (out.valid() || ::GetLastError() != ERROR_FILE_EXISTS) {
            return out;
        }
    }
    return Handle();
}

} // namespace quenlith::fs
