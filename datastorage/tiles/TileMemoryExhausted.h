#pragma once

#include <stdexcept>

// The tile memory could give a tile no data: no descriptor is left ("TileDescriptor limit
// reached"), no block could be made or evicted ("findPrey() failed"), or the swap file's folder had
// no room for the tiles of the blocks to evict (the swap file's room problem). A logic error by its
// kind, as the image store reports its limits; a type of its own so that the host can tell memory
// that ran out from other failures and end the run saying so.

namespace Vemar::DataStorage {

class TileMemoryExhausted : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

} // namespace Vemar::DataStorage
