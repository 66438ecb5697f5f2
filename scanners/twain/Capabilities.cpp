// Capability queries and answers.

#include "scanners/twain/Capabilities.hpp"

// Sends capability requests to the source and turns its answers, which come in several container
// kinds, into plain numbers. After a successful queryCapability the caller passes `cap` to one
// reader, which frees the container, so an answer can be read once. numericAnswer picks the
// reading by container type and builds on the other two readers. The pointer starts null and must
// be set before the first request.
TWAINHandler* gTWAINHandler = nullptr;

namespace {

// Frees whatever container an answer left.
void releaseAnswer(TW_CAPABILITY& cap)
{
    // A reader may have freed the container already and cleared the handle; then there is nothing
    // to do.
    if (cap.hContainer)
        TWAINHandler::releaseContainer(cap);
}

}  // namespace

int queryCapability(TW_CAPABILITY& cap, TW_UINT16 capability, TW_UINT16 message, std::optional<TW_UINT16> prepared)
{
    // Overwrites any handle still in `cap`, so a caller that reuses the variable must have
    // released the previous answer.
    cap = TW_CAPABILITY{capability, 0, nullptr};
    if (prepared)
        TWAINHandler::setupOneValue(cap, *prepared, TW_UINT32(0));
    const TW_HANDLE offered = cap.hContainer;
    const int result = gTWAINHandler->messageDS(DG_CONTROL, DAT_CAPABILITY, message, &cap);
    // A source that answered with its own container left ours to us.
    if (offered && cap.hContainer != offered)
        DSM_MemFree(offered);
    if (result != TWRC_SUCCESS)
        releaseAnswer(cap);
    return result;
}

int setOneValueCapability(TW_UINT16 capability, TW_UINT16 itemType, TW_UINT32 value)
{
    TW_CAPABILITY cap{capability, 0, nullptr};
    // Without a container nothing is sent, and the caller sees the same code as for a refusal by
    // the source.
    if (TWAINHandler::setupOneValue(cap, itemType, value) != 0)
        return TWRC_FAILURE;
    const int result = gTWAINHandler->messageDS(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
    releaseAnswer(cap);
    return result;
}

std::optional<double> oneValueAnswer(TW_CAPABILITY& cap)
{
    TW_UINT16 type = 0;
    TW_UINT32 item = 0;
    const bool read = TWAINHandler::getOneValue(cap, &type, &item, true) == 0;
    releaseAnswer(cap);
    if (!read)
        return std::nullopt;
    return itemToReal(type, &item);
}

std::optional<std::vector<double>> listAnswer(TW_CAPABILITY& cap, std::size_t maxBytes)
{
    std::vector<TW_UINT8> buffer(maxBytes);
    TW_UINT16 type = 0, count = 0;
    // Stays -1 for any other container type, which then counts as not read.
    int result = -1;
    if (cap.ConType == TWON_ARRAY)
        result = TWAINHandler::getArray(cap, &type, &count, buffer.data(), buffer.size(), true);
    else if (cap.ConType == TWON_ENUMERATION)
        result = TWAINHandler::getEnumeration(cap, &type, &count, nullptr, nullptr, buffer.data(), buffer.size(), true);
    // A list too long for the buffer stays in the container: not read.
    const bool read = result == 0 && !cap.hContainer;
    releaseAnswer(cap);
    if (!read)
        return std::nullopt;
    std::vector<double> items;
    const auto size = std::size_t(TWAINHandler::getItemSize(type));
    for (std::size_t i = 0; i < count; ++i)
        items.push_back(itemToReal(type, buffer.data() + i * size));
    return items;
}

NumericAnswer numericAnswer(TW_CAPABILITY& cap)
{
    NumericAnswer answer;
    switch (cap.ConType) {
    case TWON_ARRAY:
    case TWON_ENUMERATION: {
        // The indices first: reading the list releases the container.
        TW_UINT16 count = 0, current = 0, def = 0;
        if (cap.ConType == TWON_ENUMERATION &&
            TWAINHandler::getEnumeration(cap, nullptr, &count, &current, &def, nullptr, 0, false) != 0)
            break;
        const bool enumeration = cap.ConType == TWON_ENUMERATION;
        const std::optional<std::vector<double>> items = listAnswer(cap, kListBytes);
        if (!items || items->empty() || (enumeration && (current >= items->size() || def >= items->size())))
            break;
        // The ends of the list in the source's order, not a computed minimum and maximum. Items
        // 300, 150, 600 with current 1 and default 0 give min 300, max 600, val 150, def 300.
        answer.min = items->front();
        answer.max = items->back();
        answer.quant = 1;
        answer.val = enumeration ? (*items)[current] : items->front();
        answer.def = enumeration ? (*items)[def] : items->front();
        break;
    }
    case TWON_ONEVALUE:
        if (const std::optional<double> value = oneValueAnswer(cap))
            answer = NumericAnswer{*value, *value, *value, *value, *value};
        break;
    case TWON_RANGE: {
        TW_UINT16 type = 0;
        TW_UINT32 fields[5] = {};
        // fields[4] stands before fields[3] on purpose: getRange hands out the default before the
        // current value, while NumericAnswer takes val before def. Straightening the order would
        // swap the two.
        if (TWAINHandler::getRange(cap, &type, &fields[0], &fields[1], &fields[2], &fields[4], &fields[3], true) == 0)
            answer = NumericAnswer{itemToReal(type, &fields[0]), itemToReal(type, &fields[1]),
                                   itemToReal(type, &fields[2]), itemToReal(type, &fields[3]),
                                   itemToReal(type, &fields[4])};
        break;
    }
    }
    // Every case ends up here, so a container that no reader took is freed too.
    releaseAnswer(cap);
    return answer;
}
