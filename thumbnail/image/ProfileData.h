#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Vemar::Glimmet::CMM {

// A document's embedded ICC profile, as the thumbnail extension carries it: the profile's bytes,
// shared by whoever renders with it. On Windows the rendering opens a colour-management handle from
// these bytes; keeping the bytes here leaves the reader free of any platform call. (Named after, but
// unrelated to, the colour engine's classes in Vemar::CMM; see TileDescriptor.h for why.)
class ProfileData
{
public:
    using ptr_t = std::shared_ptr<ProfileData>;

    explicit ProfileData(std::vector<std::uint8_t> bytes)
        : bytes_(std::move(bytes))
    { }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace Vemar::Glimmet::CMM
