// Capability negotiation of the TWAIN back-end and its options, through the
// process-wide session handler.
//
// Containers: a query may prepare a one-value container for the source to
// fill; a source that answers with a container of its own replaces it, and
// the prepared one is then released here, as is any container left after a
// failed call. An answer's container belongs to the back-end, which reads it
// with one of the answer readers below; each releases it. A container sent
// with MSG_SET is the back-end's too and is released after the call.
//
// Main thread only, like everything that uses gTWAINHandler.

#ifndef ONDREL_SCANNERS_TWAIN_CAPABILITIES_HPP
#define ONDREL_SCANNERS_TWAIN_CAPABILITIES_HPP

#include "scanners/twain/TWAINHandler.hpp"

#include <cstddef>
#include <optional>
#include <vector>

// The handler every TWAIN call of the back-end and its options goes through:
// the one the most recent back-end made (ScannerManagerTWAIN.hpp).
extern TWAINHandler* gTWAINHandler;

// DG_CONTROL/DAT_CAPABILITY/`message` for `capability`; with `prepared`, a
// one-value of that item type holding 0 is offered. The answer stays in
// `cap`; the return code is the source's.
int queryCapability(TW_CAPABILITY& cap, TW_UINT16 capability, TW_UINT16 message,
                    std::optional<TW_UINT16> prepared = std::nullopt);
// MSG_SET of a one-value; the source's return code.
int setOneValueCapability(TW_UINT16 capability, TW_UINT16 itemType, TW_UINT32 value);

// A one-value answer's item as a number (read at its item type's size);
// nothing for any other answer.
std::optional<double> oneValueAnswer(TW_CAPABILITY& cap);
// The items of an array or enumeration answer of at most `maxBytes` bytes of
// items, each as a number; nothing for any other answer or a longer list.
std::optional<std::vector<double>> listAnswer(TW_CAPABILITY& cap, std::size_t maxBytes);

// What a numeric capability's answer gives an option: array — first item,
// last item, 1, first, first; enumeration — first, last, 1, the item at
// CurrentIndex, the item at DefaultIndex; one-value — the value five times;
// range — its five fields; anything else, a list longer than `kListBytes` or
// an index beyond the list — all 0.
struct NumericAnswer {
    double min = 0, max = 0, quant = 0, val = 0, def = 0;
};
constexpr std::size_t kListBytes = 512;
NumericAnswer numericAnswer(TW_CAPABILITY& cap);

#endif
