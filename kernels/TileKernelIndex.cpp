/*
 * Gathers the tables of the separate kernel families into one list and spells a member's template
 * name from its record, so a caller can walk the families and label what it runs.
 */
#include "kernels/TileKernelIndex.h"

namespace Vemar::DataStorage {

const std::vector<TileKernelFamilyInfo>& tileKernelFamilies()
{
    // Built once, on the first call; the entries copy each family's pointers and count, not its
    // records.
    static const std::vector<TileKernelFamilyInfo> families = {
        tileKernelFamily_invert(),
        tileKernelFamily_erase(),
        tileKernelFamily_ipol3(),
        tileKernelFamily_ipol3_k(),
        tileKernelFamily_ipol3_wk(),
        tileKernelFamily_add(),
        tileKernelFamily_add_sat(),
        tileKernelFamily_union(),
        tileKernelFamily_max(),
        tileKernelFamily_min(),
        tileKernelFamily_copy(),
        tileKernelFamily_mul3(),
        tileKernelFamily_mul(),
        tileKernelFamily_sub(),
        tileKernelFamily_sub_clamp(),
        tileKernelFamily_add_k(),
        tileKernelFamily_union_k(),
        tileKernelFamily_scale_k(),
        tileKernelFamily_over(),
        tileKernelFamily_over_k(),
        tileKernelFamily_over_wk(),
    };
    return families;
}

std::string tileKernelMemberName(const TileKernelMemberInfo& member)
{
    std::string name = std::string("TileKernel_") + member.family + "<";
    for (int32_t j = 0; j < member.formatCount; ++j) {
        if (j > 0)
            name += ",";
        // Formats are stored as -1 - digit, so add member 5 (digits 0, 1, 2) gives
        // TileKernel_add<u8,u16,f32>; any code but -1 and -2 reads as f32.
        name += member.formats[j] == -1 ? "u8" : member.formats[j] == -2 ? "u16" : "f32";
    }
    return name + ">";
}

} // namespace Vemar::DataStorage
