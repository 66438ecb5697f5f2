// The TWAIN back-end's scan options.

#include "scanners/twain/TWAINOptions.hpp"

#include "scanners/twain/Capabilities.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace {

// Lists of 16-bit items are read into 256 bytes: 128 items at most.
constexpr std::size_t kShortListBytes = 256;

// Writes a real value as a one-value TW_FIX32; the resolution is written to
// both axes.
void writeNumeric(TW_UINT16 capability, double value)
{
    // Fixed point keeps the whole part in the low half of the word: 300 becomes Whole 300, Frac 0,
    // the word 0x0000012C.
    const TW_UINT32 word = fix32toint32(realToFix32(value));
    setOneValueCapability(capability, TWTY_FIX32, word);
    if (capability == ICAP_XRESOLUTION)
        setOneValueCapability(ICAP_YRESOLUTION, TWTY_FIX32, word);
}

}  // namespace

// --- Numeric capabilities -------------------------------------------------

template <class Protocol, class Value>
NumericOptionCapability<Protocol, Value>::NumericOptionCapability(TW_UINT16 capability)
    : internalCap{capability, 0, nullptr}
{
    // These members belong to a base that depends on the template parameters, so each needs
    // "this->" to be found at all.
    this->callback = nullptr;
    this->listenerCallback = nullptr;
    this->first_read = true;
    NumericAnswer answer;
    // The source is asked once, here; the getters later answer from the held members without
    // another query.
    if (queryCapability(internalCap, capability, MSG_GET) == TWRC_SUCCESS)
        answer = numericAnswer(internalCap);
    // The integer option truncates toward zero.
    auto as = [](double v) { return Value(std::is_integral_v<Value> ? std::trunc(v) : v); };
    // For the integer option a source value of 1200.5 is held as 1200 and -0.5 as 0; the real
    // option keeps both unchanged.
    this->min = as(answer.min);
    this->max = as(answer.max);
    this->quant = as(answer.quant);
    this->val = as(answer.val);
    this->def = as(answer.def);
}

template <class Protocol, class Value>
void NumericOptionCapability<Protocol, Value>::SetValue(Value value)
{
    // The value is held before the source is asked and stays held if the source refuses it. The
    // listener is told last, once both axes have been written in the case of the resolution.
    this->val = value;
    writeNumeric(internalCap.Cap, double(value));
    this->listenerCallBack();
}

// The member bodies are visible only in this source file, so other units link against these two
// instantiations. A further protocol and value pair needs its own line here.
template class NumericOptionCapability<IntOption, int>;
template class NumericOptionCapability<FixpointOption, double>;

// --- Scan area --------------------------------------------------------------

double FixpointOptionLayoutBase::frameValue(TW_UINT16 message, int part)
{
    // Each call asks the source again and overwrites the shared layout, for the default as much as
    // for the current frame. SetValue later copies its document, page and frame numbers from
    // whichever was read last.
    if (gTWAINHandler->messageDS(DG_IMAGE, DAT_IMAGELAYOUT, message, &layout) != TWRC_SUCCESS)
        return 0;
    const TW_FIX32 edges[] = {layout.Frame.Left, layout.Frame.Top, layout.Frame.Right, layout.Frame.Bottom};
    return part >= 0 && part < 4 ? fix32ToReal(edges[part]) : 0;
}

double FixpointOptionLayoutBase::GetVal(int part)
{
    return frameValue(MSG_GET, part);
}

double FixpointOptionLayoutBase::GetDefault(int part)
{
    return frameValue(MSG_GETDEFAULT, part);
}

double FixpointOptionLayoutBase::GetMax(int part)
{
    // Left and right (0 and 2) are bounded by the physical width, top and bottom (1 and 3) by the
    // physical height.
    if (part < 0 || part > 3)
        return 0;
    TW_CAPABILITY cap;
    const TW_UINT16 capability = part % 2 == 0 ? ICAP_PHYSICALWIDTH : ICAP_PHYSICALHEIGHT;
    if (queryCapability(cap, capability, MSG_GET) != TWRC_SUCCESS)
        return 0;
    return oneValueAnswer(cap).value_or(0);
}

double FixpointOptionLayoutBase::GetMin(int)
{
    return 0;
}

double FixpointOptionLayoutBase::GetQuant(int)
{
    return 0;
}

void FixpointOptionLayoutBase::SetValueToDefault(int) {}

void FixpointOptionLayoutBase::SetValue(int part, double inches)
{
    // The order follows the part numbers. These four members hold what was written here, not what
    // the source reports, and start at 0.
    double* edges[] = {&tlx, &tly, &brx, &bry};
    if (part < 0 || part > 3)
        return;
    *edges[part] = inches;
    // The numbers of the last layout read stay as they were.
    TW_IMAGELAYOUT frame = layout;
    // Writing left = 1 first sends the frame (1, 0, 0, 0). A refusal does no lasting harm: the
    // edge stays in its member and goes out again with the next one.
    frame.Frame = TW_FRAME{realToFix32(tlx), realToFix32(tly), realToFix32(brx), realToFix32(bry)};
    gTWAINHandler->messageDS(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &frame);
}

// --- Choices ----------------------------------------------------------------

MultipleChoiceOptionColors::MultipleChoiceOptionColors()
{
    TW_CAPABILITY cap;
    std::vector<double> types;
    // Only an enumeration is turned into titles. Any other container is released unread and leaves
    // the list empty.
    if (queryCapability(cap, ICAP_PIXELTYPE, MSG_GET, TWTY_UINT16) == TWRC_SUCCESS && cap.ConType == TWON_ENUMERATION)
        types = listAnswer(cap, kShortListBytes).value_or(std::vector<double>{});
    else if (cap.hContainer)
        TWAINHandler::releaseContainer(cap);
    // Titles keep the source's order, and the last is the default: black and white, gray, then RGB
    // without 16-bit depth gives three titles and default 2, "Color".
    for (double type : types) {
        if (type == TWPT_BW) {
            options.push_back("Lineart");
        } else if (type == TWPT_GRAY) {
            options.push_back("Gray");
        } else if (type == TWPT_RGB) {
            options.push_back("Color");
            if (has16BitMode(TWPT_RGB))
                options.push_back("16bit Color");
        }
    }
    no_options = int(options.size());
    // Nothing is sent to the source for this initial choice; that takes a call of choose. With no
    // titles it is -1.
    current = GetDefault();
}

bool MultipleChoiceOptionColors::has16BitMode(TW_UINT16 pixelType)
{
    // The pixel type has to be set before the query, because a source answers the bit depths of
    // its current pixel type.
    if (setOneValueCapability(ICAP_PIXELTYPE, TWTY_UINT16, pixelType) != TWRC_SUCCESS)
        return false;
    TW_CAPABILITY cap;
    if (queryCapability(cap, ICAP_BITDEPTH, MSG_GET, TWTY_UINT16) != TWRC_SUCCESS)
        return false;
    switch (cap.ConType) {
    case TWON_ARRAY:
    case TWON_ENUMERATION: {
        const std::vector<double> depths = listAnswer(cap, kShortListBytes).value_or(std::vector<double>{});
        // Depths of 8 and 16 answer true, 8 alone false; a list that cannot be read counts as
        // empty and answers false.
        return std::any_of(depths.begin(), depths.end(), [](double depth) { return depth > 15; });
    }
    case TWON_ONEVALUE:
        return oneValueAnswer(cap).value_or(0) > 15;
    case TWON_RANGE:
        return numericAnswer(cap).max > 15;
    }
    // Reached only with a container type none of the cases reads, so it has to be freed here.
    TWAINHandler::releaseContainer(cap);
    return false;
}

void MultipleChoiceOptionColors::choose(int index)
{
    if (index < 0 || std::size_t(index) >= options.size())
        return;
    current = index;
    const std::string& title = options[std::size_t(index)];
    // The title decides, not the index, since the list differs from source to source.
    TW_UINT16 pixelType = 0, depth = 0;
    if (title == "Lineart")
        pixelType = TWPT_BW, depth = 1;
    else if (title == "Gray")
        pixelType = TWPT_GRAY, depth = 8;
    else if (title == "Color")
        pixelType = TWPT_RGB, depth = 8;
    else if (title == "16bit Color")
        pixelType = TWPT_RGB, depth = 16;
    // Pixel type goes first, as the bit depth applies to the pixel type in force.
    setOneValueCapability(ICAP_PIXELTYPE, TWTY_UINT16, pixelType);
    setOneValueCapability(ICAP_BITDEPTH, TWTY_UINT16, depth);
    listenerCallBack();
}

MultipleChoiceOptionSource::MultipleChoiceOptionSource(bool feeder, bool duplex, bool lengthDetection)
    : cap_feederenabled(feeder), cap_duplexenabled(duplex), cap_lengthdetection(lengthDetection)
{
    // With a feeder, the titles are found by trial: a setting is offered if the source accepts it.
    // An accepted trial stays in force, so the source may be left with feeder and duplex off until
    // choose is called.
    if (!feeder) {
        options.push_back("Normal");
    } else {
        // "Normal" only when the feeder can be switched off.
        if (setOneValueCapability(CAP_FEEDERENABLED, TWTY_BOOL, 0) == TWRC_SUCCESS)
            options.push_back("Normal");
        TW_CAPABILITY cap;
        double duplexKind = 0;
        if (queryCapability(cap, CAP_DUPLEX, MSG_GET) == TWRC_SUCCESS) {
            TW_UINT16 type = 0;
            TW_UINT32 item = 0;
            // The 16-bit value sits in the low half of the item, so the upper half is masked off:
            // 0x00010002 reads as 2.
            if (TWAINHandler::getOneValue(cap, &type, &item, true) == 0)
                duplexKind = TW_INT16(item & 0xFFFF);
            // A successful release empties hContainer, so a handle still present here was not
            // freed by getOneValue.
            if (cap.hContainer)
                TWAINHandler::releaseContainer(cap);
        }
        // Any other answer, including the 0 left by a failed query, means a one-sided feeder.
        if (duplexKind == TWDX_1PASSDUPLEX || duplexKind == TWDX_2PASSDUPLEX) {
            // "ADF Front" only when duplex can be switched off.
            if (queryCapability(cap, CAP_DUPLEXENABLED, MSG_GET) == TWRC_SUCCESS) {
                // Only the success of the query matters; its container is freed unread.
                if (cap.hContainer)
                    TWAINHandler::releaseContainer(cap);
                if (setOneValueCapability(CAP_DUPLEXENABLED, TWTY_BOOL, 0) == TWRC_SUCCESS)
                    options.push_back("ADF Front");
            }
            // A source that accepts both trials ends with "Normal", "ADF Front", "ADF Duplex" and
            // default 2. One that refuses both offers "ADF Duplex" alone.
            options.push_back("ADF Duplex");
        } else {
            options.push_back("ADF Front");
        }
    }
    no_options = int(options.size());
    current = GetDefault();
}

void MultipleChoiceOptionSource::choose(int index)
{
    if (index < 0 || std::size_t(index) >= options.size())
        return;
    current = index;
    const std::string& title = options[std::size_t(index)];
    // Index 1 is "ADF Front" when "Normal" is offered but can be "ADF Duplex" when it is not, so
    // the title is compared.
    const bool feeder = title == "ADF Duplex" || title == "ADF Front";
    const bool duplex = title == "ADF Duplex";
    // Duplex is written only after the source has accepted the feeder setting; "Normal" switches
    // both off, in that order.
    if (cap_feederenabled && setOneValueCapability(CAP_FEEDERENABLED, TWTY_BOOL, feeder) == TWRC_SUCCESS &&
        cap_duplexenabled)
        setOneValueCapability(CAP_DUPLEXENABLED, TWTY_BOOL, duplex);
    // Length detection is on precisely when the feeder is used.
    if (cap_lengthdetection)
        setOneValueCapability(ICAP_AUTOMATICLENGTHDETECTION, TWTY_BOOL, feeder);
    // The listener is told of the choice even when the source refused a setting.
    listenerCallBack();
}
