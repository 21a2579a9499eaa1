#include "adobeiface/filterrun/OutputMemoryAhead.h"
#include "adobeiface/filterrun/OutputTiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

// The memory made present ahead of the stores is a hint: when its own allocations are refused
// (its helpers, its jobs), the store that called it must not see it. This program's allocations
// go through the operators below, which refuse on the calling thread while a Refusal lives.

namespace {

thread_local bool refusing = false;

void* allocate(std::size_t size)
{
    if (refusing)
        return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

} // namespace

void* operator new(std::size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

using namespace Vemar::AdobeIFace::Stub;
using namespace Vemar::DataStorage;

namespace {

using Vemar::AdobeIFace::Testing::OutputTiles;
constexpr std::size_t TilesPerPiece = OutputTiles::TilesPerPiece;

// Every allocation on this thread refused while it lives.
struct Refusal
{
    Refusal() { refusing = true; }
    ~Refusal() { refusing = false; }
};

// Whether stored() let anything out while allocations were refused.
bool storedThrew(OutputMemoryAhead& ahead)
{
    const Refusal refusal;
    try {
        ahead.stored();
    } catch (...) {
        return true;
    }
    return false;
}

// Refused at the first store (no helpers can be made) or at a later one (helpers there, jobs to
// queue): nothing escapes, nothing is left to wait for, and the next store moves the window on.
TEST(OutputMemoryAheadRefused, NothingEscapesAndTheNextStoreGoesOn)
{
    for (const int storesBefore : {0, 1}) {
        SCOPED_TRACE(storesBefore);
        OutputTiles output;
        OutputMemoryAhead ahead(64, 2);
        for (int i = 0; i < storesBefore; ++i) {
            output.write(TilesPerPiece);
            ahead.stored();
        }
        const std::size_t queuedBefore = ahead.piecesQueued();
        output.write(TilesPerPiece);
        EXPECT_FALSE(storedThrew(ahead));
        ahead.finish(); // returns: nothing that failed is counted as under way
        if (storesBefore == 0) {
            EXPECT_EQ(ahead.piecesQueued(), 0u) << "queued without helpers";
        }
        output.write(TilesPerPiece);
        ahead.stored();
        ahead.finish();
        EXPECT_GT(ahead.piecesQueued(), queuedBefore) << "the window stopped";
    }
}

} // namespace
