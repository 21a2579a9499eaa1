#pragma once

#include "kernels/KernelCall.h"
#include "datastorage/vocabulary/ChannelType.h"
#include "foundation/RefCounted.h"

#include <cstdint>

// The per-tile operation of the channel operations: it computes the elements of one destination
// piece from the elements of one to five sources at the same positions. An operation never sees a
// channel or a region, only pointers into tile memory (row pitch 64 elements for every operand)
// and the piece's size; the region drivers (ProcessChannels) walk the tiles and decide per piece,
// through shortcut (and, where two sources share their tiles, equalFirstSourcesGiveThemBack),
// whether anything must be computed at all.
//
// shortcut gets one pointer per source: the source tile's value when that tile is uniform, null
// otherwise. Its answer: -2 the destination keeps its content; -1 one value, computed once with
// size {1, 1}, fills the piece; k >= 1 the destination equals source k (copied, converted or
// shared); 0 compute the piece with process.
//
// process may be handed a destination that is the very memory of a source: every operation reads
// an element's operands before it writes the element. Whole tile rows come as one run
// {64 x rows, 1}. Operations allocate, lock and report nothing.
//
// An operation lives as long as a handle (ptr_t) refers to it; factories hand out the only one.

namespace Vemar::DataStorage {

// Width and rows of a piece, two signed 32-bit integers: the kernels' size record.
using ProcessingSize = KernelSize;

class BaseDataProcessing : public RefCounted<MultiThreadedLocks>
{
public:
    using ptr_t = IntrusivePtr<BaseDataProcessing>;

    ~BaseDataProcessing() override = default;

    // Stores the opacity as given; operations that use one also keep it in their own scale.
    virtual void setOpacity(float x);
    // The element type the operation was built for: 0 the destination, 1.. the sources in
    // argument order; 0 for any other index.
    virtual ChannelType argumentType(int index) const = 0;
    // Whether the driver must ask shortcut for every piece, not only where a source is uniform.
    virtual bool alwaysCheckShortcut() const;
    // Whether a piece over which sources 1 and 2 read the very same tile memory is exactly source
    // 1, whatever the other sources hold; the driver then treats it as a shortcut answer of 1. The
    // base answers false.
    virtual bool equalFirstSourcesGiveThemBack() const;

    // The base answers -1 when every source is uniform and 0 otherwise.
    virtual int32_t shortcut(const void* p1, const void* p2, const void* p3, const void* p4, const void* p5);
    virtual int32_t shortcut(const void* p1, const void* p2, const void* p3, const void* p4);
    virtual int32_t shortcut(const void* p1, const void* p2, const void* p3);
    virtual int32_t shortcut(const void* p1, const void* p2);
    virtual int32_t shortcut(const void* p1);

    // The base computes nothing.
    virtual void process(void* dst, const void* s1, const void* s2, const void* s3, const void* s4, const void* s5,
        const ProcessingSize* size, int32_t tile);
    virtual void process(void* dst, const void* s1, const void* s2, const void* s3, const void* s4,
        const ProcessingSize* size, int32_t tile);
    virtual void process(
        void* dst, const void* s1, const void* s2, const void* s3, const ProcessingSize* size, int32_t tile);
    virtual void process(void* dst, const void* s1, const void* s2, const ProcessingSize* size, int32_t tile);
    virtual void process(void* dst, const void* s1, const ProcessingSize* size, int32_t tile);

    // The opacity as last given to setOpacity, unclamped.
    float opacity() const { return opacity_; }
    // A flag that no operation reads; every factory clears it.
    uint8_t baseFlag() const { return baseFlag_; }

protected:
    explicit BaseDataProcessing(float initialOpacity)
        : opacity_(initialOpacity)
    { }

    float opacity_;
    uint8_t baseFlag_ = 0;
};

// argumentType for an operation built over the given types, destination first.
template <ChannelType... Types> constexpr ChannelType ArgumentTypeOf(int index)
{
    constexpr ChannelType types[] = {Types...};
    return index >= 0 && index < int(sizeof...(Types)) ? types[index] : 0;
}

} // namespace Vemar::DataStorage
