// Reading XML property lists with libxml2's SAX interface.
//
// Values are built straight from the parser's events, so no document tree is
// ever held. The handler sets no callback that loads anything: no external
// subset, no entity resolution. Any entity declaration or reference other
// than the five predefined ones stops the parse at once, before libxml2
// expands a single entity, which defeats billion-laughs documents and
// external entities alike; XML_PARSE_NONET keeps the network out even so.
// The first error wins and ends the parse; the caller gets the whole value or
// nothing. libxml2 (with the ICU and LZMA libraries it brings) is opened when
// the first list is parsed, so programs that never read one never load it.

#include "platform/foundation/Paths.hpp"
#include "platform/foundation/PropertyList.hpp"

#include "common/Base64.hpp"
#include "platform/foundation/PlistText.hpp"
#include "platform/foundation/SystemLibrary.hpp"

#include <libxml/parser.h>
#include <libxml/SAX2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

namespace platform {

namespace {

enum class Element { Plist, Dict, Array, Key, String, Integer, Real, True, False, Data, Date };

struct ElementName {
    const char* name;
    Element element;
};
constexpr ElementName kElementNames[] = {
    {"plist", Element::Plist},     {"dict", Element::Dict}, {"array", Element::Array}, {"key", Element::Key},
    {"string", Element::String},   {"integer", Element::Integer}, {"real", Element::Real},
    {"true", Element::True},       {"false", Element::False},     {"data", Element::Data},
    {"date", Element::Date},
};

constexpr std::string_view kBinaryMagic = "bplist";

// The parts of libxml2 the reader calls.
struct LibXml2 {
    decltype(&::xmlInitParser) xmlInitParser;
    decltype(&::xmlCreatePushParserCtxt) xmlCreatePushParserCtxt;
    decltype(&::xmlCtxtUseOptions) xmlCtxtUseOptions;
    decltype(&::xmlParseChunk) xmlParseChunk;
    decltype(&::xmlStopParser) xmlStopParser;
    decltype(&::xmlSAX2GetLineNumber) xmlSAX2GetLineNumber;
    decltype(&::xmlFreeDoc) xmlFreeDoc;
    decltype(&::xmlFreeParserCtxt) xmlFreeParserCtxt;
};

// libxml2, opened and set up on the first call from any thread (its global
// tables must exist before threads parse); null when it cannot be had.
const LibXml2* libxml2()
{
    static const std::optional<LibXml2> api = []() -> std::optional<LibXml2> {
        static SystemLibrary library(ONDREL_LIBXML2_SONAME);
        LibXml2 xml;
        if (!ONDREL_RESOLVE(library, xml, xmlInitParser) || !ONDREL_RESOLVE(library, xml, xmlCreatePushParserCtxt) ||
            !ONDREL_RESOLVE(library, xml, xmlCtxtUseOptions) || !ONDREL_RESOLVE(library, xml, xmlParseChunk) ||
            !ONDREL_RESOLVE(library, xml, xmlStopParser) || !ONDREL_RESOLVE(library, xml, xmlSAX2GetLineNumber) ||
            !ONDREL_RESOLVE(library, xml, xmlFreeDoc) || !ONDREL_RESOLVE(library, xml, xmlFreeParserCtxt))
            return std::nullopt;
        xml.xmlInitParser();
        return xml;
    }();
    return api ? &*api : nullptr;
}

// An open array or dictionary; a dictionary remembers the key that waits for
// its value.
struct Container {
    PlistValue value;
    std::optional<std::string> key;
};

struct Reader {
    explicit Reader(const LibXml2& xml) : xml(xml) {}

    const LibXml2& xml;
    xmlParserCtxtPtr parser = nullptr;
    std::string error;  // the first problem; parsing stops when it is set
    std::vector<Container> open;
    bool inPlist = false;
    std::optional<Element> scalar;  // the leaf element being read, with its text
    std::string text;
    std::size_t values = 0;
    std::optional<PlistValue> result;

    void fail(std::string what)
    {
        if (!error.empty())
            return;
        // One line, whatever the file's text or libxml2's message holds.
        std::replace_if(what.begin(), what.end(), [](char c) { return std::uint8_t(c) < 0x20; }, ' ');
        while (!what.empty() && what.back() == ' ')
            what.pop_back();
        error = "line " + std::to_string(xml.xmlSAX2GetLineNumber(parser)) + ": " + what;
        xml.xmlStopParser(parser);
    }

    // Whether a value may start here: at the top before any value, inside an
    // array, or in a dictionary after its key.
    bool placeForValue()
    {
        if (open.empty()) {
            if (result)
                fail("more than one value at the top level");
        } else if (open.back().value.asDictionary() && !open.back().key) {
            fail("a value in <dict> without its <key>");
        }
        return error.empty();
    }

    void add(PlistValue v)
    {
        if (open.empty()) {
            result = std::move(v);
        } else if (PlistArray* array = open.back().value.asArray()) {
            array->push_back(std::move(v));
        } else {
            Container& dict = open.back();
            dict.value.asDictionary()->insert_or_assign(std::move(*dict.key), std::move(v));
            dict.key.reset();
        }
    }

    void start(Element e)
    {
        if (scalar) {
            fail("an element inside <" + std::string(nameOf(*scalar)) + ">");
            return;
        }
        if (e == Element::Plist) {
            if (inPlist || !open.empty() || result)
                fail("<plist> inside the property list");
            inPlist = true;
            return;
        }
        if (e == Element::Key) {
            if (open.empty() || !open.back().value.asDictionary() || open.back().key)
                fail("<key> outside a <dict> or after another <key>");
            scalar = e;
            text.clear();
            return;
        }
        if (!placeForValue())
            return;
        if (++values > kMaxPlistValues) {
            fail("more than " + std::to_string(kMaxPlistValues) + " values");
            return;
        }
        if (e == Element::Dict || e == Element::Array) {
            if (open.size() >= std::size_t(kMaxPlistDepth)) {
                fail("nested deeper than " + std::to_string(kMaxPlistDepth) + " levels");
                return;
            }
            open.push_back({e == Element::Dict ? PlistValue(PlistDictionary{}) : PlistValue(PlistArray{}), {}});
            return;
        }
        scalar = e;
        text.clear();
    }

    void end(Element e)
    {
        if (e == Element::Plist)
            return;
        if (e == Element::Dict || e == Element::Array) {
            Container done = std::move(open.back());
            open.pop_back();
            if (done.key) {
                fail("<key>" + *done.key + "</key> without a value");
                return;
            }
            add(std::move(done.value));
            return;
        }
        scalar.reset();
        if (e == Element::Key) {
            open.back().key = std::move(text);
            return;
        }
        if (auto v = scalarValue(e))
            add(std::move(*v));
    }

    std::optional<PlistValue> scalarValue(Element e)
    {
        switch (e) {
        case Element::String:
            return PlistValue(std::move(text));
        case Element::Integer:
            if (auto v = parsePlistInteger(text))
                return PlistValue::integer(*v);
            break;
        case Element::Real:
            if (auto v = parsePlistReal(text))
                return PlistValue::real(*v);
            break;
        case Element::True:
        case Element::False:
            if (text.find_first_not_of(" \t\r\n") == std::string::npos)
                return PlistValue::boolean(e == Element::True);
            break;
        case Element::Data:
            if (auto v = decodeBase64(text))
                return PlistValue(std::move(*v));
            break;
        case Element::Date:
            if (auto v = parsePlistDate(text))
                return PlistValue(*v);
            break;
        default:
            break;
        }
        fail("bad <" + std::string(nameOf(e)) + "> \"" + text.substr(0, 40) + "\"");
        return std::nullopt;
    }

    static const char* nameOf(Element e)
    {
        for (const auto& n : kElementNames)
            if (n.element == e)
                return n.name;
        return "?";
    }
};

Reader& readerOf(void* context)
{
    return *static_cast<Reader*>(context);
}

void onStartElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar*, int,
                    const xmlChar**, int, int, const xmlChar**)
{
    Reader& r = readerOf(context);
    if (!r.error.empty())
        return;
    const char* name = reinterpret_cast<const char*>(localName);
    if (!prefix) {
        for (const auto& n : kElementNames)
            if (std::strcmp(n.name, name) == 0)
                return r.start(n.element);
    }
    r.fail(std::string("unknown element <") + name + ">");
}

void onEndElement(void* context, const xmlChar* localName, const xmlChar*, const xmlChar*)
{
    Reader& r = readerOf(context);
    // Past the first refusal nothing counts; before it, start() accepted
    // every open element, and XML itself pairs the tags.
    if (!r.error.empty())
        return;
    for (const auto& n : kElementNames)
        if (std::strcmp(n.name, reinterpret_cast<const char*>(localName)) == 0)
            return r.end(n.element);
}

void onCharacters(void* context, const xmlChar* chars, int length)
{
    Reader& r = readerOf(context);
    if (!r.error.empty())
        return;
    const std::string_view piece(reinterpret_cast<const char*>(chars), std::size_t(length));
    if (r.scalar)
        r.text += piece;
    else if (piece.find_first_not_of(" \t\r\n") != std::string_view::npos)
        r.fail("text outside a value");
}

void onEntityDeclaration(void* context, const xmlChar* name, int, const xmlChar*, const xmlChar*, xmlChar*)
{
    readerOf(context).fail(std::string("entity declarations are not allowed (") +
                           reinterpret_cast<const char*>(name) + ")");
}

void onUnparsedEntityDeclaration(void* context, const xmlChar* name, const xmlChar*, const xmlChar*,
                                 const xmlChar*)
{
    onEntityDeclaration(context, name, 0, nullptr, nullptr, nullptr);
}

xmlEntityPtr onEntityReference(void* context, const xmlChar* name)
{
    readerOf(context).fail(std::string("entity references are not allowed (") +
                           reinterpret_cast<const char*>(name) + ")");
    return nullptr;
}

void onError(void* context, xmlErrorPtr e)
{
    if (e->level < XML_ERR_ERROR)
        return;
    readerOf(context).fail(e->message ? e->message : "malformed XML");
}

xmlSAXHandler plistHandler()
{
    xmlSAXHandler h;
    std::memset(&h, 0, sizeof h);
    h.initialized = XML_SAX2_MAGIC;
    h.startElementNs = onStartElement;
    h.endElementNs = onEndElement;
    h.characters = onCharacters;
    h.ignorableWhitespace = onCharacters;
    h.cdataBlock = onCharacters;
    h.entityDecl = onEntityDeclaration;
    h.unparsedEntityDecl = onUnparsedEntityDeclaration;
    h.getEntity = onEntityReference;
    h.getParameterEntity = onEntityReference;
    h.serror = onError;
    return h;
}

void report(std::string_view name, const std::string& what)
{
    std::cerr << printablePath(name) << ": " << what << "\n";
}

}  // namespace

std::optional<PlistValue> parsePlist(std::string_view bytes, std::string_view name)
{
    if (bytes.size() > kMaxPlistBytes) {
        report(name, "larger than " + std::to_string(kMaxPlistBytes) + " bytes; not read");
        return std::nullopt;
    }
    if (bytes.empty()) {
        report(name, "empty; not read");
        return std::nullopt;
    }
    if (bytes.substr(0, kBinaryMagic.size()) == kBinaryMagic) {
        report(name, "binary property lists are not supported; not read");
        return std::nullopt;
    }
    const LibXml2* xml = libxml2();
    if (!xml) {
        report(name, "no XML parser; not read");
        return std::nullopt;
    }

    Reader reader(*xml);
    xmlSAXHandler handler = plistHandler();
    const std::string file(name);
    reader.parser = xml->xmlCreatePushParserCtxt(&handler, &reader, nullptr, 0, file.c_str());
    if (!reader.parser) {
        report(name, "out of memory; not read");
        return std::nullopt;
    }
    xml->xmlCtxtUseOptions(reader.parser, XML_PARSE_NONET);
    xml->xmlParseChunk(reader.parser, bytes.data(), int(bytes.size()), 1);
    const bool wellFormed = reader.parser->wellFormed;
    // libxml2 may have started a document of its own for the DTD; it is ours to free.
    if (reader.parser->myDoc)
        xml->xmlFreeDoc(reader.parser->myDoc);
    xml->xmlFreeParserCtxt(reader.parser);

    if (reader.error.empty() && !wellFormed)
        reader.error = "malformed XML";
    if (reader.error.empty() && !reader.result)
        reader.error = "holds no value";
    if (!reader.error.empty()) {
        report(name, reader.error + "; not read");
        return std::nullopt;
    }
    return std::move(reader.result);
}

std::optional<PlistValue> readPlistFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        report(path, std::string("cannot open (") + std::strerror(errno) + ")");
        return std::nullopt;
    }
    const std::streamoff size = in.tellg();
    if (size < 0 || !in.seekg(0)) {
        report(path, "cannot read");
        return std::nullopt;
    }
    if (std::uint64_t(size) > kMaxPlistBytes) {
        report(path, "larger than " + std::to_string(kMaxPlistBytes) + " bytes; not read");
        return std::nullopt;
    }
    std::string bytes(std::size_t(size), '\0');
    if (!in.read(bytes.data(), size)) {
        report(path, "cannot read");
        return std::nullopt;
    }
    return parsePlist(bytes, path);
}

}  // namespace platform
