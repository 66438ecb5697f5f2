// The manager's memory blocks: handles both sides of the manager allocate and
// release.
//
// A handle points at a small record whose first field is the block's address,
// so *handle is the block as the interface promises, and whose second is the
// size it was allocated with, so a reader can bound what it reads from a
// block the other side filled. Blocks never move.

#include "platform/twain/Twain.hpp"

#include <cstdlib>
#include <new>

namespace {

struct Block {
    char* memory;  // first: a handle is the address of this field
    TW_UINT32 size;
};

Block* blockOf(TW_HANDLE handle)
{
    return reinterpret_cast<Block*>(handle);
}

}  // namespace

extern "C" {

TW_HANDLE DSM_MemAllocate(TW_UINT32 size)
{
    auto* block = new (std::nothrow) Block{nullptr, size};
    if (!block)
        return nullptr;
    block->memory = static_cast<char*>(std::calloc(size ? size : 1, 1));
    if (!block->memory) {
        delete block;
        return nullptr;
    }
    return &block->memory;
}

void DSM_MemFree(TW_HANDLE handle)
{
    if (!handle)
        return;
    Block* block = blockOf(handle);
    std::free(block->memory);
    delete block;
}

TW_MEMREF DSM_MemLock(TW_HANDLE handle)
{
    return handle ? *handle : nullptr;
}

void DSM_MemUnlock(TW_HANDLE) {}

TW_UINT32 DSM_MemSize(TW_HANDLE handle)
{
    return handle ? blockOf(handle)->size : 0;
}
}
