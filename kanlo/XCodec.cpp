// The multi-page writer object and the one-image read and write functions of
// the script class "Codec".

#include "kanlo/XCodec.hpp"

#include "image/ImageCodec.hpp"
#include "image/XImage.hpp"
#include "kanlo/DocumentFile.hpp"
#include "kanlo/KanloClasses.hpp"

#include "platform/foundation/Paths.hpp"

#include <iostream>
#include <optional>

XCodec::XCodec(std::string file)
{
    const std::string codec = ImageCodec::getCodec(file);
    path = file;
    stream = openDocumentFile(path, false);
    if (stream)
        writer.reset(ImageCodec::MultiWrite(stream.get(), codec, ImageCodec::getExtension(path), ""));
}

XCodec::~XCodec()
{
    // The writer finishes its pages into the stream before the file closes.
    writer.reset();
    if (stream && !closeDocumentFile(*stream))
        std::cerr << platform::printablePath(path) << ": writing the pages failed" << std::endl;
}

bool XCodec::writeImage(XImage& image, int quality, const std::string& compress, int page)
{
    return writer && writer->Write(image, quality, compress, page);
}

namespace {

int codecReadX(std::string file, XImage& image, std::string decompress, int index)
{
    return ImageCodec::Read(file, image, decompress, index);
}

bool codecWriteX(std::string file, XImage& image, std::optional<int> quality, std::optional<std::string> compress)
{
    return ImageCodec::Write(file, image, quality.value_or(80), compress.value_or(""));
}

}  // namespace

void openCodecClass(lua_State* L)
{
    using namespace LuaWrapper;
    DeclareToLua<XCodec>(L, kKanloModule);
    // Class functions, at the class table's own path, which also records the
    // class table as the loaded module "Kanlo.Codec".
    ExportToLua<FunctionWrapper_1_4<&codecReadX>>(L, "Kanlo.Codec", "readImage");
    ExportToLua<FunctionWrapper_1_4<&codecWriteX>>(L, "Kanlo.Codec", "writeImage");
    ExportToLua<CtorWrapper_1<XCodec, std::string>>(L, kKanloModule, "new");
    exportDestructor<XCodec>(L);
    ExportToLua<MethodWrapper_1_4<XCodec, &XCodec::writeImage>>(L, kKanloModule, "writeMultiImage");
}
