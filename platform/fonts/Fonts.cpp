// The font service over fontconfig (names) and FreeType (font files).
//
// Glyphs are loaded unscaled and unhinted, in font units, and scaled here in
// double precision, so outlines and advances are exact at any size and no
// FreeType size limit applies. fontconfig's own state is process-wide, so every
// call into it holds one lock; each font owns a FreeType instance of its own,
// which makes fonts independent of each other across threads. Both libraries
// (with the PNG, Brotli and Expat libraries they bring) are opened when the
// first font is asked for: most runs of our programs draw no text.

#include "platform/fonts/Fonts.hpp"

#include "platform/foundation/SystemLibrary.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <strings.h>

namespace platform {

namespace {

// What the platform gives a font whose size is not a usable number.
constexpr double kDefaultSize = 12.0;

// The generic family that stands in for each platform font name that
// documents and settings ask for but Linux does not install.
struct FamilyFallback {
    const char* name;
    const char* family;
};
constexpr FamilyFallback kFamilyFallbacks[] = {
    {"Monaco", "monospace"},
};

// The parts of FreeType and fontconfig the service calls.
struct FontLibraries {
    decltype(&::FT_Init_FreeType) FT_Init_FreeType;
    decltype(&::FT_Done_FreeType) FT_Done_FreeType;
    decltype(&::FT_New_Face) FT_New_Face;
    decltype(&::FT_New_Memory_Face) FT_New_Memory_Face;
    decltype(&::FT_Done_Face) FT_Done_Face;
    decltype(&::FT_Select_Charmap) FT_Select_Charmap;
    decltype(&::FT_Load_Glyph) FT_Load_Glyph;
    decltype(&::FT_Get_Char_Index) FT_Get_Char_Index;
    decltype(&::FT_Get_Postscript_Name) FT_Get_Postscript_Name;
    decltype(&::FT_Outline_Decompose) FT_Outline_Decompose;
    decltype(&::FcInitLoadConfigAndFonts) FcInitLoadConfigAndFonts;
    decltype(&::FcConfigDestroy) FcConfigDestroy;
    decltype(&::FcConfigSubstitute) FcConfigSubstitute;
    decltype(&::FcDefaultSubstitute) FcDefaultSubstitute;
    decltype(&::FcFontList) FcFontList;
    decltype(&::FcFontMatch) FcFontMatch;
    decltype(&::FcFontSetDestroy) FcFontSetDestroy;
    decltype(&::FcObjectSetBuild) FcObjectSetBuild;
    decltype(&::FcObjectSetDestroy) FcObjectSetDestroy;
    decltype(&::FcPatternCreate) FcPatternCreate;
    decltype(&::FcPatternDestroy) FcPatternDestroy;
    decltype(&::FcPatternAddString) FcPatternAddString;
    decltype(&::FcPatternAddBool) FcPatternAddBool;
    decltype(&::FcPatternAddInteger) FcPatternAddInteger;
    decltype(&::FcPatternGetString) FcPatternGetString;
    decltype(&::FcPatternGetInteger) FcPatternGetInteger;
};

// Both libraries, opened on the first call from any thread; null when either
// cannot be had.
const FontLibraries* fontLibraries()
{
    static const std::optional<FontLibraries> api = []() -> std::optional<FontLibraries> {
        static SystemLibrary freetype(ONDREL_FREETYPE_SONAME);
        static SystemLibrary fontconfig(ONDREL_FONTCONFIG_SONAME);
        FontLibraries f;
        const bool found = ONDREL_RESOLVE(freetype, f, FT_Init_FreeType) &&
            ONDREL_RESOLVE(freetype, f, FT_Done_FreeType) && ONDREL_RESOLVE(freetype, f, FT_New_Face) &&
            ONDREL_RESOLVE(freetype, f, FT_New_Memory_Face) && ONDREL_RESOLVE(freetype, f, FT_Done_Face) &&
            ONDREL_RESOLVE(freetype, f, FT_Select_Charmap) && ONDREL_RESOLVE(freetype, f, FT_Load_Glyph) &&
            ONDREL_RESOLVE(freetype, f, FT_Get_Char_Index) && ONDREL_RESOLVE(freetype, f, FT_Get_Postscript_Name) &&
            ONDREL_RESOLVE(freetype, f, FT_Outline_Decompose) &&
            ONDREL_RESOLVE(fontconfig, f, FcInitLoadConfigAndFonts) && ONDREL_RESOLVE(fontconfig, f, FcConfigDestroy) &&
            ONDREL_RESOLVE(fontconfig, f, FcConfigSubstitute) && ONDREL_RESOLVE(fontconfig, f, FcDefaultSubstitute) &&
            ONDREL_RESOLVE(fontconfig, f, FcFontList) && ONDREL_RESOLVE(fontconfig, f, FcFontMatch) &&
            ONDREL_RESOLVE(fontconfig, f, FcFontSetDestroy) && ONDREL_RESOLVE(fontconfig, f, FcObjectSetBuild) &&
            ONDREL_RESOLVE(fontconfig, f, FcObjectSetDestroy) && ONDREL_RESOLVE(fontconfig, f, FcPatternCreate) &&
            ONDREL_RESOLVE(fontconfig, f, FcPatternDestroy) && ONDREL_RESOLVE(fontconfig, f, FcPatternAddString) &&
            ONDREL_RESOLVE(fontconfig, f, FcPatternAddBool) && ONDREL_RESOLVE(fontconfig, f, FcPatternAddInteger) &&
            ONDREL_RESOLVE(fontconfig, f, FcPatternGetString) && ONDREL_RESOLVE(fontconfig, f, FcPatternGetInteger);
        return found ? std::optional<FontLibraries>(f) : std::nullopt;
    }();
    return api ? &*api : nullptr;
}

std::mutex& fontconfigLock()
{
    static std::mutex lock;
    return lock;
}

// Our own fontconfig configuration, loaded on first use and freed at exit,
// rather than the library's implicit default, which is never freed. Callers
// hold fontconfigLock().
FcConfig* configuration(const FontLibraries& lib)
{
    struct Holder {
        const FontLibraries& lib;
        FcConfig* config = lib.FcInitLoadConfigAndFonts();
        ~Holder()
        {
            if (config)
                lib.FcConfigDestroy(config);
        }
    };
    static Holder holder{lib};
    return holder.config;
}

struct FontFile {
    std::string path;
    int index = 0;
};

// The file and face index of a pattern that fontconfig returned.
bool fileOf(const FontLibraries& lib, FcPattern* pattern, FontFile& out)
{
    FcChar8* file = nullptr;
    if (lib.FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch || !file)
        return false;
    out.path = reinterpret_cast<const char*>(file);
    int index = 0;
    if (lib.FcPatternGetInteger(pattern, FC_INDEX, 0, &index) == FcResultMatch)
        out.index = index;
    return true;
}

// The first installed scalable face whose `object` property equals `value`;
// a listing does no substitution, so only a real name is found.
bool listExact(const FontLibraries& lib, const char* object, const std::string& value, const char* style, FontFile& out)
{
    FcPattern* pattern = lib.FcPatternCreate();
    lib.FcPatternAddString(pattern, object, reinterpret_cast<const FcChar8*>(value.c_str()));
    if (style)
        lib.FcPatternAddString(pattern, FC_STYLE, reinterpret_cast<const FcChar8*>(style));
    lib.FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcObjectSet* objects = lib.FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
    FcFontSet* set = lib.FcFontList(configuration(lib), pattern, objects);
    bool found = false;
    if (set) {
        for (int i = 0; i < set->nfont && !found; ++i)
            found = fileOf(lib, set->fonts[i], out);
        lib.FcFontSetDestroy(set);
    }
    lib.FcObjectSetDestroy(objects);
    lib.FcPatternDestroy(pattern);
    return found;
}

bool containsWord(const std::string& text, const char* word)
{
    return strcasestr(text.c_str(), word) != nullptr;
}

// fontconfig's best match for a family and an optional style; always finds
// something while any font is installed, as the platform service does.
bool bestMatch(const FontLibraries& lib, const std::string& family, const std::string& style, FontFile& out)
{
    FcPattern* pattern = lib.FcPatternCreate();
    lib.FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    for (const FamilyFallback& f : kFamilyFallbacks)
        if (strcasecmp(f.name, family.c_str()) == 0)
            lib.FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(f.family));
    if (!style.empty()) {
        lib.FcPatternAddString(pattern, FC_STYLE, reinterpret_cast<const FcChar8*>(style.c_str()));
        if (containsWord(style, "bold"))
            lib.FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
        if (containsWord(style, "italic"))
            lib.FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ITALIC);
        else if (containsWord(style, "oblique"))
            lib.FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_OBLIQUE);
    }
    lib.FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    lib.FcConfigSubstitute(configuration(lib), pattern, FcMatchPattern);
    lib.FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = lib.FcFontMatch(configuration(lib), pattern, &result);
    const bool found = match && fileOf(lib, match, out);
    if (match)
        lib.FcPatternDestroy(match);
    lib.FcPatternDestroy(pattern);
    return found;
}

// Resolves a font name the way the platform's name lookup does: an exact
// PostScript or full name first, then "Family-Style", then the best match.
bool locate(const FontLibraries& lib, const std::string& name, FontFile& out)
{
    std::lock_guard<std::mutex> guard(fontconfigLock());
    if (listExact(lib, FC_POSTSCRIPT_NAME, name, nullptr, out) || listExact(lib, FC_FULLNAME, name, nullptr, out))
        return true;
    const size_t dash = name.rfind('-');
    if (dash != std::string::npos && dash > 0 && dash + 1 < name.size()) {
        const std::string family = name.substr(0, dash);
        const std::string style = name.substr(dash + 1);
        if (listExact(lib, FC_FAMILY, family, style.c_str(), out))
            return true;
        return bestMatch(lib, family, style, out);
    }
    return bestMatch(lib, name, "", out);
}

double usableSize(double size)
{
    return std::isfinite(size) && size > 0 ? size : kDefaultSize;
}

struct OutlineCollector {
    std::vector<OutlineElement>* out;
    double scale;
    bool open;

    OutlineElement::Point point(const FT_Vector* v) const { return {double(v->x) * scale, double(v->y) * scale}; }

    void add(OutlineElement::Kind kind, std::initializer_list<const FT_Vector*> points)
    {
        OutlineElement e{kind, int(points.size()), {}};
        int i = 0;
        for (const FT_Vector* v : points)
            e.points[i++] = point(v);
        out->push_back(e);
    }
    void closeContour()
    {
        if (open)
            out->push_back(OutlineElement{OutlineElement::Close, 0, {}});
        open = false;
    }
};

OutlineCollector& collector(void* user)
{
    return *static_cast<OutlineCollector*>(user);
}

int moveTo(const FT_Vector* to, void* user)
{
    OutlineCollector& c = collector(user);
    c.closeContour();
    c.add(OutlineElement::MoveTo, {to});
    c.open = true;
    return 0;
}

int lineTo(const FT_Vector* to, void* user)
{
    collector(user).add(OutlineElement::LineTo, {to});
    return 0;
}

int conicTo(const FT_Vector* control, const FT_Vector* to, void* user)
{
    collector(user).add(OutlineElement::QuadTo, {control, to});
    return 0;
}

int cubicTo(const FT_Vector* control1, const FT_Vector* control2, const FT_Vector* to, void* user)
{
    collector(user).add(OutlineElement::CubicTo, {control1, control2, to});
    return 0;
}

}  // namespace

struct Font::Face {
    explicit Face(const FontLibraries& lib) : lib(lib) {}

    const FontLibraries& lib;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::vector<uint8_t> bytes;  // the font file when made from memory; FreeType reads it in place
    std::mutex lock;             // FreeType's glyph slot is shared by every call on the face

    ~Face()
    {
        if (face)
            lib.FT_Done_Face(face);
        if (library)
            lib.FT_Done_FreeType(library);
    }

    double scale(double size) const { return size / double(face->units_per_EM); }

    // Loads a glyph unscaled into the slot; false for a glyph the face lacks.
    bool load(unsigned glyph) const
    {
        if (glyph >= unsigned(face->num_glyphs))
            return false;
        return lib.FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0;
    }
};

Font::Font(std::unique_ptr<Face> f, double size) : face(std::move(f)), pixelSize(size) {}

Font::~Font() = default;

std::shared_ptr<Font> Font::open(const std::string& path, long index, std::vector<uint8_t> bytes, double size)
{
    const FontLibraries* lib = fontLibraries();
    if (!lib)
        return nullptr;
    auto face = std::make_unique<Face>(*lib);
    if (lib->FT_Init_FreeType(&face->library) != 0)
        return nullptr;
    face->bytes = std::move(bytes);
    FT_Error error;
    if (path.empty())
        error = lib->FT_New_Memory_Face(face->library, face->bytes.data(), FT_Long(face->bytes.size()), 0, &face->face);
    else
        error = lib->FT_New_Face(face->library, path.c_str(), index, &face->face);
    if (error != 0) {
        face->face = nullptr;
        return nullptr;
    }
    if (!FT_IS_SCALABLE(face->face) || face->face->units_per_EM == 0)
        return nullptr;
    // A face without a Unicode map keeps the map FreeType chose for it.
    lib->FT_Select_Charmap(face->face, FT_ENCODING_UNICODE);
    return std::shared_ptr<Font>(new Font(std::move(face), usableSize(size)));
}

std::shared_ptr<Font> Font::createWithName(const std::string& name, double size)
{
    if (!name.empty() && name[0] == '/')
        return open(name, 0, {}, size);
    const FontLibraries* lib = fontLibraries();
    FontFile file;
    if (!lib || !locate(*lib, name, file))
        return nullptr;
    return open(file.path, file.index, {}, size);
}

std::shared_ptr<Font> Font::createWithData(const uint8_t* bytes, size_t count, double size)
{
    if (!bytes || count == 0)
        return nullptr;
    return open("", 0, std::vector<uint8_t>(bytes, bytes + count), size);
}

std::string Font::name() const
{
    std::lock_guard<std::mutex> guard(face->lock);
    if (const char* ps = face->lib.FT_Get_Postscript_Name(face->face))
        return ps;
    return face->face->family_name ? face->face->family_name : "";
}

unsigned Font::glyphForCharacter(char32_t code) const
{
    std::lock_guard<std::mutex> guard(face->lock);
    return face->lib.FT_Get_Char_Index(face->face, FT_ULong(code));
}

bool Font::glyphOutline(unsigned glyph, std::vector<OutlineElement>& out) const
{
    std::lock_guard<std::mutex> guard(face->lock);
    if (!face->load(glyph))
        return false;
    FT_GlyphSlot slot = face->face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE)
        return true;
    const FT_Outline_Funcs funcs = {moveTo, lineTo, conicTo, cubicTo, 0, 0};
    OutlineCollector c{&out, face->scale(pixelSize), false};
    const size_t before = out.size();
    if (face->lib.FT_Outline_Decompose(&slot->outline, &funcs, &c) != 0) {
        out.resize(before);
        return false;
    }
    c.closeContour();
    return true;
}

GlyphAdvance Font::glyphAdvance(unsigned glyph) const
{
    std::lock_guard<std::mutex> guard(face->lock);
    if (!face->load(glyph))
        return {0, 0};
    return {double(face->face->glyph->advance.x) * face->scale(pixelSize), 0};
}

double Font::ascent() const
{
    return double(face->face->ascender) * face->scale(pixelSize);
}

double Font::descent() const
{
    return -double(face->face->descender) * face->scale(pixelSize);
}

const std::string& systemFontName()
{
    static std::once_flag once;
    static std::string name;
    std::call_once(once, [] {
        const FontLibraries* found = fontLibraries();
        if (!found) {
            name = "sans-serif";
            return;
        }
        const FontLibraries& lib = *found;
        std::lock_guard<std::mutex> guard(fontconfigLock());
        FcPattern* pattern = lib.FcPatternCreate();
        lib.FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
        lib.FcConfigSubstitute(configuration(lib), pattern, FcMatchPattern);
        lib.FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = lib.FcFontMatch(configuration(lib), pattern, &result);
        FcChar8* family = nullptr;
        if (match && lib.FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch && family)
            name = reinterpret_cast<const char*>(family);
        else
            name = "sans-serif";
        if (match)
            lib.FcPatternDestroy(match);
        lib.FcPatternDestroy(pattern);
    });
    return name;
}

}  // namespace platform
