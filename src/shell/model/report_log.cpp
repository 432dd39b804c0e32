/*
 * Reads the end of a log file for a report: it seeks to at most the last 4 MiB, drops a partial
 * first line when reading began mid-file, rejects text that is not valid UTF-8, and then keeps a
 * sliding window of the last lines that are not blank.
 */
#include "shell/model/report_log.h"

#include <deque>
#include <fstream>
#include <iterator>

#include "common/utf8.h"

namespace tessavane {

namespace {
// 4 << 20 bytes is 4 MiB; a 10 MiB file is read from byte 6 MiB onward.
constexpr std::streamoff kMostRead = 4 << 20;
}

std::optional<std::vector<std::string>> logTail(const std::filesystem::path& file, std::size_t count) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg gives -1 when the position cannot be known, and that is treated as unreadable.
    if (size < 0) return std::nullopt;
    const std::streamoff start = size > kMostRead ? size - kMostRead : 0;
    in.seekg(start);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (start > 0) {
        // Begin at a whole line, so a character cut in two is not taken for bad text.
        const auto newline = text.find('\n');
        text.erase(0, newline == std::string::npos ? text.size() : newline + 1);
    }
    if (!isValidUtf8(text)) return std::nullopt;

    std::deque<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Lines of only spaces and tabs are skipped; the front is popped once count + 1 lines are
        // held, so a count of 0 gives an empty vector.
        if (line.find_first_not_of(" \t") != std::string::npos) {
            lines.push_back(std::move(line));
            if (lines.size() > count) lines.pop_front();
        }
        begin = end + 1;
    }
    return std::vector<std::string>(lines.begin(), lines.end());
}

}  // namespace tessavane
