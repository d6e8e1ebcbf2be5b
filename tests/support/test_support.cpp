#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace quenlith::test {

#ifdef _WIN32
TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& base) {
    // No mkdtemp here: a random name, created exclusively, tried again when taken.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = base / ("quenlith-test-" + std::to_string(random()));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    ADD_FAILURE() << "cannot create a temporary folder";
}
#else
TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& base) {
    std::string pattern = (base / "quenlith-test-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
    }
    path_ = pattern;
}
#endif

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

#ifdef _WIN32
std::string Bytes(const std::filesystem::path& path) {
    const std::u8string bytes = path.u8string();
    return {bytes.begin(), bytes.end()};
}

std::filesystem::path FromBytes(std::string_view bytes) {
    return std::filesystem::path(std::u8string(bytes.begin(), bytes.end()));
}
#else
std::string Bytes(const std::filesystem::path& path) {
    return path.native();
}

std::filesystem::path FromBytes(std::string_view bytes) {
    return std::filesystem::path(std::string(bytes));
}
#endif

void WriteFile(const std::filesystem::path& file, std::string_view contents) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    out.close();
    ASSERT_TRUE(out) << "cannot write " << file;
}

void WriteDownload(const std::filesystem::path& file, std::string_view contents) {
    std::filesystem::path part = file;
    part += ".download";
    WriteFile(part, contents);
    std::error_code error;
    std::filesystem::last_write_time(
        part, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1), error);
    ASSERT_FALSE(error) << "cannot set the time of " << part;
    std::filesystem::rename(part, file, error);
    ASSERT_FALSE(error) << "cannot rename " << part;
}

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        names.push_back(Bytes(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> EntriesOf(const Listing& listing) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < listing.Count(); ++i) {
        names.push_back(Bytes(listing.Entry(i)));
    }
    return names;
}

void FakeLiveSettings::SetCheck(CheckState& field, CheckState state) {
    if (field == state) {
        return;
    }
    field = state;
    (void)SaveSettings(*this, file_); // the file tells how it went
    saves.push_back(ReadFile(file_));
}

std::string NameFromWhat(std::string_view what) {
    std::string name;
    bool wordStart = true;
    for (const char c : what) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\'') {
            continue; // "process's" stays one word
        }
        if (std::isalnum(byte) == 0) {
            wordStart = true;
            continue;
        }
        name += wordStart ? static_cast<char>(std::toupper(byte)) : c;
        wordStart = false;
    }
    return name;
}

} // namespace quenlith::test
