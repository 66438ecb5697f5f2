// What the filter types of this folder share: making a record, owned
// buffers, and the finalize routines of the one- and two-output types.
//
// Allocation never throws out of an init: a record or buffer that cannot be
// had makes the init return null.

#ifndef ONDREL_SCANNERS_FILTERS_FILTER_SUPPORT_HPP
#define ONDREL_SCANNERS_FILTERS_FILTER_SUPPORT_HPP

#include "scanners/filters/Filter.hpp"

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

using FilterWrite = void (*)(filter*, uint8_t*, int);
using FilterFinalize = void (*)(filter*, int);

// Finalizes the next filter with the status, then frees this one.
void filter_pass_on_finalize(filter* self, int status);

// A new record of type F (value-initialised) with the given routines, null
// when memory runs out.
template <class F>
F* newFilter(filter* next, FilterWrite write, FilterFinalize finalize = filter_pass_on_finalize) noexcept
{
    F* f = new (std::nothrow) F();
    if (!f)
        return nullptr;
    f->write = write;
    f->finalize = finalize;
    f->next = next;
    return f;
}

// A zero-filled buffer of `size` bytes (none for a negative size), null when
// memory runs out.
std::unique_ptr<uint8_t[]> newBytes(ptrdiff_t size) noexcept;

// Copies `count` values into `to`; false when memory runs out.
template <class T>
bool copyValues(std::vector<T>& to, const T* from, size_t count) noexcept
{
    try {
        to.assign(from, from + count);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// An init's result: the filter when it has all it took, else null (the
// filter freed).
template <class F>
F* madeIf(F* f, bool hasAll) noexcept
{
    if (hasAll)
        return f;
    delete f;
    return nullptr;
}

// The two-output types: the front filter is `next`, the back filter may be
// null. Their finalize ends the front, then the back, then frees the filter.
struct duplex_filter : filter {
    filter* back = nullptr;
};
void filter_duplex_finalize(filter* self, int status);

#endif
