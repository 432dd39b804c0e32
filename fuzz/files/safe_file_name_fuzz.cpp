// Whatever name arrives, the file lands as one component inside the folder: at
// most 255 bytes of well-formed UTF-8, never hidden (no leading dot), never white
// space at an end, never the shape of a part file that the sweep of leftovers would delete,
// and never a name the folder said was taken.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "common/text_trim.h"
#include "common/utf8.h"
#include "files/safe_file_name.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithIgnoringCase(const std::string& s, std::string_view head) {
    if (s.size() < head.size()) return false;
    for (std::size_t i = 0; i < head.size(); ++i)
        if (lower(s[i]) != head[i]) return false;
    return true;
}

bool endsWithIgnoringCase(const std::string& s, std::string_view tail) {
    if (s.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (lower(s[s.size() - tail.size() + i]) != tail[i]) return false;
    return true;
}

void checkName(const std::string& name) {
    check(!name.empty() && name.size() <= 255);
    check(name.find_first_not_of('.') != std::string::npos);
    check(name.find('/') == std::string::npos && name.find('\0') == std::string::npos);
    check(tessavane::isValidUtf8(name));
    check(tessavane::trimWhiteSpace(name) == name);
    check(name.front() != '.');  // never hidden
    check(!(startsWithIgnoringCase(name, ".tessavane-") && endsWithIgnoringCase(name, ".part")));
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

    // The folder refuses the first names it is asked about, and a refused name stays taken.
    std::set<std::string> refused;
    auto url = tessavane::SafeFileName::destination(name, "/inbox", [&](const std::filesystem::path& path) {
        const std::string asked = path.filename().string();
        if (refused.count(asked)) return true;
        if (static_cast<int>(refused.size()) >= taken) return false;
        refused.insert(asked);
        return true;
    });
    check(url.has_value());
    check(url->parent_path() == "/inbox");
    checkName(url->filename().string());
    check(refused.count(url->filename().string()) == 0);
    return 0;
}
