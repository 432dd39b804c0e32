#include "files/safe_file_name.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <unicode/utf8.h>

#include "common/text_trim.h"
#include "common/whole_characters.h"

namespace tessavane::SafeFileName {
namespace {

// Splits at the last "." that is a character of its own, unless it starts the
// name (".profile" has no extension).
std::pair<std::string_view, std::string_view> splitExtension(std::string_view name) {
    WholeCharacters characters(name);
    for (std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0; dot = name.rfind('.', dot - 1)) {
        if (characters.isBoundary(dot) && characters.isBoundary(dot + 1)) return {name.substr(0, dot), name.substr(dot)};
    }
    return {name, {}};
}

std::ptrdiff_t byteCount(std::string_view s) { return static_cast<std::ptrdiff_t>(s.size()); }

bool isEmptyOrOnlyDots(std::string_view name) { return name.find_first_not_of('.') == std::string_view::npos; }

// A name from the other machine never makes a hidden file: one would land
// unseen in the folder, and some (.bash_profile, .profile) run at the next
// login. Trimmed again after each cut, so ". .x" loses its dots too.
std::string withoutLeadingDots(std::string_view name) {
    std::string clean = trimWhiteSpace(name);
    for (std::size_t dots = clean.find_first_not_of('.'); dots != 0; dots = clean.find_first_not_of('.')) {
        if (dots == std::string::npos) return {};
        clean = trimWhiteSpace(std::string_view(clean).substr(dots));
    }
    return clean;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view head) {
    return text.size() >= head.size() && std::equal(head.begin(), head.end(), text.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
           });
}

}  // namespace

bool looksLikePartFile(std::string_view name) {
    if (!startsWithIgnoringCase(name, partFilePrefix) || name.size() < partFileSuffix.size()) return false;
    return startsWithIgnoringCase(name.substr(name.size() - partFileSuffix.size()), partFileSuffix);
}

std::string sanitised(std::string_view name) {
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (auto slash = name.rfind('\\'); slash != std::string_view::npos) name.remove_prefix(slash + 1);

    std::string kept;
    for (int32_t i = 0, length = static_cast<int32_t>(name.size()); i < length;) {
        UChar32 c;
        U8_NEXT(name.data(), i, length, c);
        if (c < 0) c = 0xFFFD;
        if (c <= 0x1F || c == U':' || c == 0x7F) continue;
        char buffer[U8_MAX_LENGTH];
        int32_t used = 0;
        U8_APPEND_UNSAFE(buffer, used, c);
        kept.append(buffer, static_cast<std::size_t>(used));
    }
    std::string clean = withoutLeadingDots(kept);
    if (clean.empty()) return std::string(fallback);
    // Shortening can leave white space at the end, or nothing but dots ("." and a
    // character longer than the limit becomes ".").
    clean = trimWhiteSpace(shortened(clean, maxNameBytes));
    if (isEmptyOrOnlyDots(clean)) return std::string(fallback);
    return clean;
}

std::string clipped(std::string_view s, std::ptrdiff_t toBytes) {
    if (toBytes <= 0) return {};
    return clipToWholeCharacters(s, static_cast<std::size_t>(toBytes));
}

std::string shortened(std::string_view name, std::ptrdiff_t toBytes) {
    if (toBytes < 1) return std::string(fallback);
    if (byteCount(name) <= toBytes) return std::string(name);
    auto [base, extension] = splitExtension(name);
    if (byteCount(extension) < toBytes) {
        std::string kept = clipped(base, toBytes - byteCount(extension));
        if (!kept.empty()) return kept.append(extension);
    }
    std::string whole = clipped(name, toBytes);
    // A single character longer than the limit leaves nothing to keep.
    return whole.empty() ? std::string(fallback) : whole;
}

std::optional<std::string> firstFree(std::string_view name, std::ptrdiff_t toBytes,
                                     const std::function<bool(const std::string&)>& isTaken) {
    std::string original(name);
    if (!isTaken(original)) return original;
    auto [base, extension] = splitExtension(name);
    for (int k = 2; k <= maxCopies; ++k) {
        const std::string number = " (" + std::to_string(k) + ")";
        std::string candidate;
        if (!extension.empty()) {
            const std::string suffix = number + std::string(extension);
            std::string kept = clipped(base, toBytes - byteCount(suffix));
            if (!kept.empty()) candidate = kept.append(suffix);
        }
        if (candidate.empty()) {
            // No extension, or one that leaves no room for a whole character of the
            // base (the name would begin with the number's space): number the whole name.
            std::string kept = clipped(name, std::max<std::ptrdiff_t>(toBytes - byteCount(number), 1));
            candidate = (kept.empty() ? std::string(fallback) : kept) + number;
        }
        if (!isTaken(candidate)) return candidate;
    }
    return std::nullopt;
}

bool pathExists(const std::filesystem::path& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0) return true;
    // When the question cannot be answered, treat the name as taken.
    return errno != ENOENT && errno != ENOTDIR;
}

namespace {
std::filesystem::path standardised(const std::filesystem::path& path) {
    std::filesystem::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}
}  // namespace

std::optional<std::filesystem::path> destination(
    std::string_view name, const std::filesystem::path& dir,
    const std::function<bool(const std::filesystem::path&)>& exists) {
    const std::filesystem::path folder = standardised(dir);
    std::optional<std::string> free = firstFree(sanitised(name), maxNameBytes, [&](const std::string& candidate) {
        return exists(folder / candidate);
    });
    if (!free) return std::nullopt;
    std::filesystem::path url = folder / *free;
    std::filesystem::path normal = url.lexically_normal();
    if (standardised(url.parent_path()) != folder || normal.filename() != *free || free->find('/') != std::string::npos)
        return std::nullopt;
    return url;
}

}  // namespace tessavane::SafeFileName
