#include "files/safe_file_name.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace tessavane::SafeFileName {
namespace {

// Character boundaries of one UTF-8 string; offsets are byte offsets.
class Graphemes {
public:
    explicit Graphemes(std::string_view s) : iterator_(shared()) {
        UErrorCode status = U_ZERO_ERROR;
        text_ = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
        if (U_SUCCESS(status) && iterator_ != nullptr) iterator_->setText(text_, status);
        ok_ = U_SUCCESS(status) && iterator_ != nullptr;
    }
    ~Graphemes() { utext_close(text_); }
    Graphemes(const Graphemes&) = delete;
    Graphemes& operator=(const Graphemes&) = delete;

    // The last boundary at or before offset (0 when there is none).
    std::ptrdiff_t boundaryAtOrBefore(std::ptrdiff_t offset) {
        if (!ok_) return 0;  // without segmentation nothing can be cut safely
        // preceding() would first move an offset inside a code point back to its start.
        if (iterator_->following(static_cast<int32_t>(offset)) == icu::BreakIterator::DONE) iterator_->last();
        int32_t b = iterator_->current() <= offset ? iterator_->current() : iterator_->previous();
        return b == icu::BreakIterator::DONE ? 0 : b;
    }
    bool isBoundary(std::ptrdiff_t offset) {
        return ok_ && iterator_->isBoundary(static_cast<int32_t>(offset));
    }

private:
    // Making a character iterator loads its rules; one per thread is plenty.
    static icu::BreakIterator* shared() {
        thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::BreakIterator> made(
                icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            return U_SUCCESS(status) ? std::move(made) : nullptr;
        }();
        return iterator.get();
    }

    icu::BreakIterator* iterator_;
    UText* text_ = nullptr;
    bool ok_ = false;
};

bool isWhiteSpaceOrNewline(UChar32 c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    int8_t type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

void appendUtf8(std::string& out, UChar32 c) {
    char buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, c);
    out.append(buffer, static_cast<std::size_t>(length));
}

// Splits at the last "." that is a character of its own, unless it starts the
// name (".profile" has no extension).
std::pair<std::string_view, std::string_view> splitExtension(std::string_view name) {
    Graphemes graphemes(name);
    for (std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0;
         dot = name.rfind('.', dot - 1)) {
        if (graphemes.isBoundary(static_cast<std::ptrdiff_t>(dot)) &&
            graphemes.isBoundary(static_cast<std::ptrdiff_t>(dot + 1)))
            return {name.substr(0, dot), name.substr(dot)};
    }
    return {name, {}};
}

std::ptrdiff_t byteCount(std::string_view s) { return static_cast<std::ptrdiff_t>(s.size()); }

}  // namespace

std::string sanitised(std::string_view name) {
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (auto slash = name.rfind('\\'); slash != std::string_view::npos) name.remove_prefix(slash + 1);

    std::u32string kept;
    for (int32_t i = 0, length = static_cast<int32_t>(name.size()); i < length;) {
        UChar32 c;
        U8_NEXT(name.data(), i, length, c);
        if (c < 0) c = 0xFFFD;
        if (c <= 0x1F || c == U':' || c == 0x7F) continue;
        kept.push_back(c);
    }
    std::size_t first = 0, end = kept.size();
    while (first < end && isWhiteSpaceOrNewline(kept[first])) ++first;
    while (end > first && isWhiteSpaceOrNewline(kept[end - 1])) --end;

    std::string clean;
    bool onlyDots = true;
    for (std::size_t i = first; i < end; ++i) {
        onlyDots = onlyDots && kept[i] == U'.';
        appendUtf8(clean, kept[i]);
    }
    if (onlyDots) return std::string(fallback);
    return shortened(clean, maxNameBytes);
}

std::string clipped(std::string_view s, std::ptrdiff_t toBytes) {
    if (toBytes <= 0) return {};
    if (byteCount(s) <= toBytes) return std::string(s);
    Graphemes graphemes(s);
    return std::string(s.substr(0, static_cast<std::size_t>(graphemes.boundaryAtOrBefore(toBytes))));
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
        std::string number = " (" + std::to_string(k) + ")";
        std::string suffix = number + std::string(extension);
        std::string_view stem = base;
        if (!extension.empty() && toBytes - byteCount(suffix) < 1) {
            // An extension this long would push the name past the limit: number the whole name instead.
            stem = name;
            suffix = number;
        }
        std::string candidate = clipped(stem, std::max<std::ptrdiff_t>(toBytes - byteCount(suffix), 1)) + suffix;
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
