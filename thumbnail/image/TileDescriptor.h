#pragma once

#include "thumbnail/image/ElementType.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// The thumbnail extension's own small image classes live in Vemar::Glimmet::DataStorage (and the
// profile holder in Vemar::Glimmet::CMM). They share only their names with the image store's
// Vemar::DataStorage classes, which the extension does not link: a namespace of their own keeps
// the two apart should both ever be visible in one translation unit, while the familiar names
// still say what the classes stand for.
namespace Vemar::Glimmet::DataStorage {

// One decoded 64 x 64 tile: its element type and a block of 4096 elements, zeroed when made, so
// nothing uninitialised can reach a thumbnail. The element type is the tile's own, not looked up
// through a channel, since channels are rebuilt and replaced while tiles are shared between them.
class TileDescriptor
{
public:
    using ptr_t = std::shared_ptr<TileDescriptor>;

    explicit TileDescriptor(int elementType);
    TileDescriptor(const TileDescriptor& other);
    TileDescriptor& operator=(const TileDescriptor&) = delete;

    int elementType() const { return elementType_; }
    int elementSize() const { return elementSize_; }
    std::size_t byteSize() const { return static_cast<std::size_t>(elementSize_) * TileSamples; }

    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }

    template <typename T> T* samples() { return reinterpret_cast<T*>(data_.get()); }
    template <typename T> const T* samples() const { return reinterpret_cast<const T*>(data_.get()); }

private:
    int elementType_;
    int elementSize_;
    std::unique_ptr<std::uint8_t[]> data_;
};

} // namespace Vemar::Glimmet::DataStorage
