// The DG_IMAGE triplets of the bridge: image information, layout and the
// memory transfer of the program's pages.
//
// Pages cross as the program keeps them: packed rows of
// (width × samples × bits + 7) / 8 bytes, samples in chunky order, sub-byte
// samples from the most significant bit; in black-and-white a set bit is
// white (TWPF_CHOCOLATE). Each chunk holds whole rows where the host's buffer
// holds one, so a host may place it by YOffset alone.

#include "bridge/ODTWAINBridgeDS.hpp"

#include "bridge/BridgeLog.hpp"

#include "image/Image.hpp"

#include "scanners/twain/TWAINHandler.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

TW_UINT16 ODTWAINBridgeDS::image(TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF data)
{
    switch (DAT) {
    case DAT_IMAGEINFO:
        if (admit(MSG == MSG_GET, mCurrentState == 60, data) != TWRC_SUCCESS)
            return TWRC_FAILURE;
        if (getImageInfo() == PageDescription::Unusable)
            return fail(TWCC_BUMMER);
        *static_cast<TW_IMAGEINFO*>(data) = mImageInfo;
        return TWRC_SUCCESS;
    case DAT_IMAGELAYOUT:
        return imageLayout(MSG, static_cast<TW_IMAGELAYOUT*>(data));
    case DAT_IMAGEMEMXFER:
        if (admit(MSG == MSG_GET, inStates(60, 70), data) != TWRC_SUCCESS)
            return TWRC_FAILURE;
        return memoryTransfer(*static_cast<TW_IMAGEMEMXFER*>(data));
    case DAT_IMAGENATIVEXFER:
        return fail(TWCC_BADCAP);
    case DAT_IMAGEFILEXFER:
        return fail(TWCC_BADPROTOCOL);
    case DAT_EXTIMAGEINFO:
        if (MSG != MSG_GET)
            return fail(TWCC_BADPROTOCOL);
        return extendedImageInfo(static_cast<TW_EXTIMAGEINFO*>(data));
    }
    return fail(TWCC_BADPROTOCOL);
}

TW_IMAGELAYOUT ODTWAINBridgeDS::defaultImageLayout()
{
    TW_IMAGELAYOUT layout{};
    layout.Frame.Right = TW_FIX32{8, 0x8000};  // 8.5 inches
    layout.Frame.Bottom = TW_FIX32{11, 0};
    return layout;
}

TW_UINT16 ODTWAINBridgeDS::imageLayout(TW_UINT16 MSG, TW_IMAGELAYOUT* layout)
{
    switch (MSG) {
    case MSG_GET:
    case MSG_GETDEFAULT:
        if (!inStates(40, 60))
            return fail(TWCC_SEQERROR);
        break;
    case MSG_SET:
    case MSG_RESET:
        if (mCurrentState != 40)
            return fail(TWCC_SEQERROR);
        break;
    default:
        return fail(TWCC_BADPROTOCOL);
    }
    if (!layout)
        return fail(TWCC_BADVALUE);
    switch (MSG) {
    case MSG_GET:
        *layout = mImageLayout;
        break;
    case MSG_GETDEFAULT:
        *layout = defaultImageLayout();
        break;
    case MSG_SET:
        mImageLayout = *layout;  // kept for the host; the pages are the program's
        break;
    default:
        *layout = mImageLayout = defaultImageLayout();
        break;
    }
    return TWRC_SUCCESS;
}

TW_UINT16 ODTWAINBridgeDS::extendedImageInfo(TW_EXTIMAGEINFO* info)
{
    if (!info)
        return fail(TWCC_BADVALUE);
    bridgeLog("%d extImageInfo requested\n", int(info->NumInfos));
    for (TW_UINT32 i = 0; i < info->NumInfos; ++i) {
        bridgeLog("%d: TWEI_%x\n", int(i), info->Info[i].InfoID);
        info->Info[i].ReturnCode = TWRC_INFONOTSUPPORTED;
    }
    return TWRC_SUCCESS;
}

ODTWAINBridgeDS::PageDescription ODTWAINBridgeDS::getImageInfo()
{
    const std::optional<platform::IpcDictionary> properties =
        connection ? connection->getImageProperties() : std::nullopt;
    if (!properties)
        return connection && connection->connected() ? PageDescription::None : PageDescription::Unusable;
    const auto number = [&](const char* key) { return platform::ipcDictionaryValue(*properties, key).value_or(0); };
    const std::int64_t width = number("width"), height = number("height"), depth = number("depth"),
                       samples = number("samples");
    // The host sizes its buffers by these: a page beyond what any page can
    // be (a reader's pixel limit, the program's pixel formats) is no page.
    const bool formatKnown = (samples == 1 && (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)) ||
                             ((samples == 3 || samples == 4) && (depth == 8 || depth == 16));
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX || !formatKnown ||
        std::uint64_t(width) * std::uint64_t(height) > kMaxImagePixels) {
        bridgeLog("image: %lldx%lld px, %lld bits in %lld samples: no page the program can have made",
                  static_cast<long long>(width), static_cast<long long>(height), static_cast<long long>(depth),
                  static_cast<long long>(samples));
        mImageInfo = TW_IMAGEINFO{};
        return PageDescription::Unusable;
    }
    TW_IMAGEINFO info{};
    info.XResolution = TW_FIX32{TW_INT16(number("xresolution")), 0};
    info.YResolution = TW_FIX32{TW_INT16(number("yresolution")), 0};
    info.ImageWidth = TW_INT32(width);
    info.ImageLength = TW_INT32(height);
    info.SamplesPerPixel = TW_INT16(samples);
    info.BitsPerPixel = TW_INT16(depth * samples);
    for (int i = 0; i < info.SamplesPerPixel; ++i)
        info.BitsPerSample[i] = TW_INT16(depth);
    info.Planar = 0;
    info.PixelType = info.SamplesPerPixel > 1 ? TWPT_RGB : info.BitsPerPixel >= 2 ? TWPT_GRAY : TWPT_BW;
    info.Compression = TWCP_NONE;
    mImageInfo = info;
    bridgeLog("image: %dx%d px, %dx%d dpi", info.ImageWidth, info.ImageLength, info.XResolution.Whole,
              info.YResolution.Whole);
    return PageDescription::Described;
}

std::uint64_t ODTWAINBridgeDS::rowBytes() const
{
    if (mImageInfo.BitsPerPixel <= 0 || mImageInfo.ImageWidth <= 0)
        return 0;
    return (std::uint64_t(mImageInfo.BitsPerPixel) * std::uint64_t(mImageInfo.ImageWidth) + 7) / 8;
}

TW_UINT16 ODTWAINBridgeDS::memoryTransfer(TW_IMAGEMEMXFER& transfer)
{
    const std::uint64_t row = rowBytes();
    if (row == 0)
        return fail(TWCC_SEQERROR);  // no page described: rows cannot be counted
    TW_MEMORY& memory = transfer.Memory;
    auto* destination = static_cast<TW_UINT8*>(memory.TheMem);
    if ((memory.Flags & TWMF_HANDLE) && destination)
        destination = reinterpret_cast<TW_UINT8*>(*reinterpret_cast<TW_HANDLE>(memory.TheMem));
    if (!destination)
        return fail(TWCC_BADVALUE);

    // Whole rows when the buffer holds one, else what it holds.
    const TW_UINT32 request = memory.Length >= row ? TW_UINT32(row * (memory.Length / row)) : memory.Length;
    const std::optional<std::string> data = connection ? connection->readImageData(request) : std::nullopt;
    if (!data) {
        // The program did not answer: the page is not complete, and stays
        // the program's first for a host that tries again.
        return fail(TWCC_BUMMER);
    }
    // Never more than the host's buffer holds, whatever came.
    const TW_UINT32 received = TW_UINT32(std::min<std::size_t>(data->size(), request));
    if (request != memory.Length)
        bridgeLog("wanted to read: %d, sanitiezd to: %d, read: %d", int(memory.Length), int(request), int(received));
    std::memcpy(destination, data->data(), received);

    transfer.Compression = TWCP_NONE;
    transfer.YOffset = TW_UINT32(scanBytesRead / row);
    transfer.XOffset = TW_UINT32(((scanBytesRead % row) * 8) / std::uint64_t(mImageInfo.BitsPerPixel));
    transfer.BytesPerRow = TW_UINT32(row);
    transfer.Columns = TW_UINT32(mImageInfo.ImageWidth);
    transfer.Rows = TW_UINT32(received / row);
    transfer.BytesWritten = received;
    scanBytesRead += received;
    // The program's black-and-white pages set a bit for white.
    if (mImageInfo.PixelType == TWPT_BW && mCurPixelFlavor == TWPF_VANILLA) {
        for (TW_UINT32 i = 0; i < received; ++i)
            destination[i] = TW_UINT8(~destination[i]);
    }
    mCurrentState = 70;
    if (received < request) {
        bridgeLog("TWRC_XFERDONE!");
        scanBytesRead = 0;
        connection->popImage();
        return TWRC_XFERDONE;
    }
    return TWRC_SUCCESS;
}
