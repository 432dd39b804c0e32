/*
 * Parses the JSON text files embedded in the program into one key-to-text map per language code
 * and caches each result for the life of the process. A file's language field is compared only up
 * to its first '/', so several files can feed one language. They merge in kEmbeddedTables order,
 * and the first text for a key wins. Problems go to stderr and never stop loading.
 */
#include "text/tables.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "text/embedded_tables.h"

namespace tessavane::L {
namespace {

using text::EmbeddedTable;
using text::kEmbeddedTables;

void complain(const EmbeddedTable& file, const std::string& what) {
    std::fprintf(stderr, "tessavane: text table %s: %s\n", file.name, what.c_str());
}

// Adds the file's texts to the table; a broken file is reported and skipped,
// a key some earlier file already has keeps its first text.
void merge(const EmbeddedTable& file, Table& table) {
    // Parses without exceptions; a syntax error yields a discarded value instead.
    auto json = nlohmann::json::parse(file.data, file.data + file.size, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        complain(file, "not a JSON object of texts");
        return;
    }
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) {
            complain(file, "the value of \"" + key + "\" is not a text");
            continue;
        }
        table.emplace(key, value.get<std::string>());
    }
}

std::shared_ptr<const Table> load(std::string_view code) {
    auto table = std::make_shared<Table>();
    bool found = false;
    for (const EmbeddedTable* file = kEmbeddedTables; file->language; ++file) {
        std::string_view language(file->language);
        if (language.substr(0, language.find('/')) != code) continue;
        found = true;
        merge(*file, *table);
    }
    // The table counts as found even when every matching file was broken, giving an empty table;
    // it is null only when no file names the code.
    return found ? table : nullptr;
}

}  // namespace

std::shared_ptr<const Table> embeddedTable(std::string_view code) {
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<const Table>, std::less<>> cache;
    std::lock_guard guard(lock);
    auto it = cache.find(code);
    // Null results are cached too, so an unknown code is searched for only once.
    if (it == cache.end()) it = cache.emplace(std::string(code), load(code)).first;
    return it->second;
}

}  // namespace tessavane::L
