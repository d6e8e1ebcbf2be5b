// Preloaded by the listing test: every entry readdir returns claims DT_UNKNOWN, as some file
// systems report, so the listing must fall back to fstatat for each one.
#include <dirent.h>
#include <dlfcn.h>

namespace {
int calls = 0;

template <typename Fn> Fn Next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" {

int quenlith_dtype_shim_calls() {
    return calls;
}

struct dirent* readdir(DIR* dir) {
    static auto next = Next<struct dirent* (*)(DIR*)>("readdir");
    struct dirent* entry = next(dir);
    if (entry != nullptr) {
        entry->d_type = DT_UNKNOWN;
        ++calls;
    }
    return entry;
}

struct dirent64* readdir64(DIR* dir) {
    static auto next = Next<struct dirent64* (*)(DIR*)>("readdir64");
    struct dirent64* entry = next(dir);
    if (entry != nullptr) {
        entry->d_type = DT_UNKNOWN;
        ++calls;
    }
    return entry;
}
}
