// Whatever name arrives, the file lands as one component inside the folder,
// at most 255 bytes of well-formed UTF-8, never "." or "..".
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unicode/utf8.h>

#include "files/safe_file_name.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool wellFormed(const std::string& s) {
    for (int32_t i = 0, n = static_cast<int32_t>(s.size()); i < n;) {
        UChar32 c;
        U8_NEXT(s.data(), i, n, c);
        if (c < 0) return false;
    }
    return true;
}

void checkName(const std::string& name) {
    check(!name.empty() && name.size() <= 255);
    check(name != "." && name != "..");
    check(name.find('/') == std::string::npos && name.find('\0') == std::string::npos);
    check(wellFormed(name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte says how many of the first candidates are taken.
    const int taken = data[0] % 16;
    const std::string name(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string clean = tessavane::SafeFileName::sanitised(name);
    checkName(clean);
    for (char c : clean) check(c != '\\' && c != ':' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);

    int asked = 0;
    auto url = tessavane::SafeFileName::destination(name, "/inbox",
                                                    [&](const std::filesystem::path&) { return asked++ < taken; });
    check(url.has_value());
    check(url->parent_path() == "/inbox");
    checkName(url->filename().string());
    return 0;
}
