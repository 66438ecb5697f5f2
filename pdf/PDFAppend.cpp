// Reading what an incremental update must carry over from the file it is
// appended to: whether the file is encrypted, and the entries of its catalog.
//
// The update gets a new catalog (its page tree holds the old one as a kid), so
// every other entry of the old catalog (outlines, names, metadata, page labels,
// ...) is copied into it unchanged; references in them stay valid because the
// old objects keep their numbers. An uncompressed catalog is found here, from
// classic cross-reference tables and cross-reference streams; a catalog in an
// object stream is read through the page script, which decodes cross-reference
// and object streams. Where the catalog cannot be found its entries are not
// copied and a diagnostic says so. Every offset is checked against the file,
// every walk of /Prev is bounded, and nothing is read beyond kMaxDictionary
// bytes at a time.

#include "pdf/PDFAppend.hpp"

#include "pdf/LuaIstream.hpp"
#include "pdf/PageScript.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>
#include <istream>
#include <optional>
#include <set>
#include <vector>

namespace {

// A catalog or trailer dictionary larger than this is not read.
constexpr size_t kMaxDictionary = 1 << 20;
// Updates chained by /Prev; a longer chain is taken for a loop.
constexpr int kMaxPrev = 256;
// Bytes read per step while scanning for an object header.
constexpr size_t kScanChunk = 1 << 16;

struct Reference {
    uint64_t number = 0;
    uint64_t generation = 0;
};

class FileReader
{
public:
    explicit FileReader(std::iostream& io) : io(io)
    {
        io.clear();
        io.seekg(0, std::ios_base::end);
        const auto end = io.tellg();
        size = end < 0 ? 0 : uint64_t(end);
    }

    std::string read(uint64_t offset, size_t count)
    {
        if (offset >= size)
            return "";
        if (count > size - offset)
            count = size_t(size - offset);
        std::string bytes(count, '\0');
        io.clear();
        io.seekg(std::streamoff(offset));
        io.read(bytes.data(), std::streamsize(count));
        bytes.resize(size_t(io.gcount()));
        io.clear();
        return bytes;
    }

    uint64_t size;

private:
    std::iostream& io;
};

bool isWhite(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool isDelimiter(char c)
{
    return std::strchr("()<>[]{}/%", c) != nullptr;
}

void skipWhite(const std::string& s, size_t& i)
{
    while (i < s.size()) {
        if (isWhite(s[i])) {
            ++i;
        } else if (s[i] == '%') {
            while (i < s.size() && s[i] != '\n' && s[i] != '\r')
                ++i;
        } else {
            break;
        }
    }
}

// A run of regular characters (a number, a keyword or a name's body).
std::string regularRun(const std::string& s, size_t& i)
{
    const size_t start = i;
    while (i < s.size() && !isWhite(s[i]) && !isDelimiter(s[i]))
        ++i;
    return s.substr(start, i - start);
}

bool isUnsigned(const std::string& word)
{
    return !word.empty() && word.size() <= 19 &&
           std::all_of(word.begin(), word.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Skips one object starting at s[i] (after white space); false when it does
// not end inside `s`. Nesting is bounded by the size of `s`.
bool skipObject(const std::string& s, size_t& i, int depth = 0)
{
    constexpr int kMaxDepth = 256;  // deeper nesting is damage, not data
    skipWhite(s, i);
    if (i >= s.size() || depth > kMaxDepth)
        return false;
    const char c = s[i];
    if (c == '<' && i + 1 < s.size() && s[i + 1] == '<') {
        i += 2;
        while (true) {
            skipWhite(s, i);
            if (i + 1 < s.size() && s[i] == '>' && s[i + 1] == '>') {
                i += 2;
                return true;
            }
            if (!skipObject(s, i, depth + 1))
                return false;
        }
    }
    if (c == '[') {
        ++i;
        while (true) {
            skipWhite(s, i);
            if (i < s.size() && s[i] == ']') {
                ++i;
                return true;
            }
            if (!skipObject(s, i, depth + 1))
                return false;
        }
    }
    if (c == '(') {
        int open = 0;
        for (; i < s.size(); ++i) {
            if (s[i] == '\\')
                ++i;
            else if (s[i] == '(')
                ++open;
            else if (s[i] == ')' && --open == 0) {
                ++i;
                return true;
            }
        }
        return false;
    }
    if (c == '<') {
        const size_t end = s.find('>', i);
        if (end == std::string::npos)
            return false;
        i = end + 1;
        return true;
    }
    if (c == '/') {
        ++i;
        regularRun(s, i);
        return true;
    }
    if (isDelimiter(c))
        return false;
    const std::string word = regularRun(s, i);
    // "N G R" is one object.
    if (isUnsigned(word)) {
        size_t j = i;
        skipWhite(s, j);
        const std::string generation = regularRun(s, j);
        skipWhite(s, j);
        if (isUnsigned(generation) && j < s.size() && s[j] == 'R' &&
            (j + 1 == s.size() || isWhite(s[j + 1]) || isDelimiter(s[j + 1])))
            i = j + 1;
    }
    return true;
}

// The entries of the dictionary at s[i]: key (with its slash) and raw value.
std::optional<std::vector<std::pair<std::string, std::string>>> dictionaryEntries(const std::string& s, size_t i)
{
    skipWhite(s, i);
    if (s.compare(i, 2, "<<") != 0)
        return std::nullopt;
    i += 2;
    std::vector<std::pair<std::string, std::string>> entries;
    while (true) {
        skipWhite(s, i);
        if (s.compare(i, 2, ">>") == 0)
            return entries;
        if (i >= s.size() || s[i] != '/')
            return std::nullopt;
        const size_t keyStart = i++;
        regularRun(s, i);
        const std::string key = s.substr(keyStart, i - keyStart);
        skipWhite(s, i);
        const size_t valueStart = i;
        if (!skipObject(s, i))
            return std::nullopt;
        entries.emplace_back(key, s.substr(valueStart, i - valueStart));
    }
}

std::optional<Reference> parseReference(const std::string& value)
{
    size_t i = 0;
    const std::string number = regularRun(value, i);
    skipWhite(value, i);
    const std::string generation = regularRun(value, i);
    if (!isUnsigned(number) || !isUnsigned(generation))
        return std::nullopt;
    return Reference{std::stoull(number), std::stoull(generation)};
}

const std::string* lookup(const std::vector<std::pair<std::string, std::string>>& entries, const char* key)
{
    for (const auto& entry : entries)
        if (entry.first == key)
            return &entry.second;
    return nullptr;
}

struct Section {
    std::vector<std::pair<std::string, std::string>> trailer;
    std::optional<uint64_t> rootOffset;  // where the catalog's header is, when this section says
};

// Reads the cross-reference section at `offset`: its trailer (or stream
// dictionary) and, for a classic table, the entry of object `wanted`.
std::optional<Section> readSection(FileReader& file, uint64_t offset, const Reference* wanted)
{
    const std::string head = file.read(offset, kMaxDictionary);
    size_t i = 0;
    skipWhite(head, i);
    Section section;
    if (head.compare(i, 4, "xref") == 0) {
        i += 4;
        // Subsections of "first count" and 20-byte entries, then "trailer".
        uint64_t position = offset + i;
        while (true) {
            std::string window = file.read(position, 64);
            size_t j = 0;
            skipWhite(window, j);
            if (window.compare(j, 7, "trailer") == 0) {
                const std::string rest = file.read(position + j + 7, kMaxDictionary);
                auto entries = dictionaryEntries(rest, 0);
                if (!entries)
                    return std::nullopt;
                section.trailer = std::move(*entries);
                return section;
            }
            const std::string first = regularRun(window, j);
            skipWhite(window, j);
            const std::string count = regularRun(window, j);
            if (!isUnsigned(first) || !isUnsigned(count))
                return std::nullopt;
            // The line ends with one end-of-line marker (one or two bytes).
            while (j < window.size() && (window[j] == ' ' || window[j] == '\r' || window[j] == '\n'))
                ++j;
            const uint64_t start = std::stoull(first), n = std::stoull(count);
            const uint64_t entries = position + j;
            if (n > file.size / 20)
                return std::nullopt;
            if (wanted && wanted->number >= start && wanted->number < start + n) {
                const std::string entry = file.read(entries + (wanted->number - start) * 20, 20);
                size_t k = 0;
                const std::string at = regularRun(entry, k);
                skipWhite(entry, k);
                const std::string generation = regularRun(entry, k);
                skipWhite(entry, k);
                if (isUnsigned(at) && k < entry.size() && entry[k] == 'n' && isUnsigned(generation) &&
                    std::stoull(generation) == wanted->generation)
                    section.rootOffset = std::stoull(at);
            }
            position = entries + n * 20;
        }
    }
    // A cross-reference stream: "N G obj" and its dictionary.
    const std::string number = regularRun(head, i);
    skipWhite(head, i);
    const std::string generation = regularRun(head, i);
    skipWhite(head, i);
    if (!isUnsigned(number) || !isUnsigned(generation) || head.compare(i, 3, "obj") != 0)
        return std::nullopt;
    auto entries = dictionaryEntries(head, i + 3);
    if (!entries)
        return std::nullopt;
    section.trailer = std::move(*entries);
    return section;
}

// The offset of "N G obj" found by scanning the file; the last one wins, as
// in an updated file the last definition counts.
std::optional<uint64_t> scanForObject(FileReader& file, const Reference& ref)
{
    const std::string header = std::to_string(ref.number) + " " + std::to_string(ref.generation) + " obj";
    std::optional<uint64_t> found;
    for (uint64_t at = 0; at < file.size; at += kScanChunk) {
        const std::string chunk = file.read(at, kScanChunk + header.size() + 1);
        for (size_t k = chunk.find(header); k != std::string::npos; k = chunk.find(header, k + 1))
            if ((k == 0 && at == 0) || (k > 0 && isWhite(chunk[k - 1])))
                found = at + k;
    }
    return found;
}

// Calls the global `name` of the page script with the value on the top of the
// stack (which it pops), leaving its one result there; false, with the
// script's message on stderr, when it raises an error.
bool callScript(lua_State* L, const char* name)
{
    lua_getglobal(L, name);
    lua_insert(L, -2);
    if (lua_pcall(L, 1, 1, 0) == 0)
        return true;
    const char* message = lua_tostring(L, -1);
    std::cerr << "PDFCodec: " << name << ": " << (message ? message : "error without a message") << std::endl;
    lua_pop(L, 1);
    return false;
}

// The text of the catalog when it lies in an object stream, as the page
// script decodes it; none when it does not or the file is damaged.
std::optional<std::string> catalogInObjectStream(std::iostream& io)
{
    const ScriptState state = openPageScript();
    lua_State* L = state.get();
    newIstream(L, &io, false);  // borrowed: closing the state leaves the file open
    if (!callScript(L, "pdfOpen") || !callScript(L, "pdfCatalogText"))
        return std::nullopt;
    size_t length = 0;
    const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &length) : nullptr;
    if (!text || length > kMaxDictionary)
        return std::nullopt;
    return std::string(text, length);
}

}  // namespace

bool readAppendedCatalog(std::ostream& target, uint64_t prevXref, std::string& inherited)
{
    inherited.clear();
    auto* io = dynamic_cast<std::iostream*>(&target);
    if (!io) {
        std::cerr << "PDFCodec: the file appended to cannot be read; its catalog entries are not carried over"
                  << std::endl;
        return true;
    }
    FileReader file(*io);
    const auto restore = [io] {
        io->clear();
        io->seekp(0, std::ios_base::end);
    };

    std::optional<Reference> root;
    std::optional<uint64_t> rootOffset;
    std::set<uint64_t> visited;
    for (uint64_t offset = prevXref; offset != 0 && !rootOffset;) {
        if (visited.size() >= size_t(kMaxPrev) || !visited.insert(offset).second)
            break;
        const auto section = readSection(file, offset, root ? &*root : nullptr);
        if (!section) {
            std::cerr << "PDFCodec: no cross-reference section at offset " << offset
                      << " of the file appended to; refusing to append" << std::endl;
            restore();
            return false;
        }
        if (offset == prevXref) {
            if (lookup(section->trailer, "/Encrypt")) {
                std::cerr << "PDFCodec: the file appended to is encrypted; refusing to append" << std::endl;
                restore();
                return false;
            }
            const std::string* rootValue = lookup(section->trailer, "/Root");
            root = rootValue ? parseReference(*rootValue) : std::nullopt;
            if (!root)
                break;
            // The entry for the root may be in this very table.
            if (const auto again = readSection(file, offset, &*root); again && again->rootOffset)
                rootOffset = again->rootOffset;
        } else {
            rootOffset = section->rootOffset;
        }
        const std::string* prev = lookup(section->trailer, "/Prev");
        offset = prev && isUnsigned(*prev) ? std::stoull(*prev) : 0;
    }
    if (root && !rootOffset)
        rootOffset = scanForObject(file, *root);

    // The catalog's dictionary: "N G obj <<...>>" at its offset, else the
    // text the object stream holding it gives.
    std::string text;
    size_t start = 0;
    if (root && rootOffset) {
        text = file.read(*rootOffset, kMaxDictionary);
        const std::string header = std::to_string(root->number) + " " + std::to_string(root->generation) + " obj";
        skipWhite(text, start);
        if (text.compare(start, header.size(), header) == 0)
            start += header.size();
        else
            text.clear();
    }
    if (root && text.empty()) {
        start = 0;
        text = catalogInObjectStream(*io).value_or("");
    }
    bool copied = false;
    if (const auto entries = dictionaryEntries(text, start)) {
        for (const auto& [key, value] : *entries) {
            if (key == "/Pages" || key == "/Type")
                continue;
            const bool regular = !value.empty() && !isDelimiter(value[0]);
            inherited += key + (regular ? " " : "") + value;
        }
        copied = true;
    }
    if (!copied)
        std::cerr << "PDFCodec: the catalog of the file appended to was not found; its entries are not carried over"
                  << std::endl;
    restore();
    return true;
}
