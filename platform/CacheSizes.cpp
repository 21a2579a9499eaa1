#include "platform/CacheSizes.h"

#include <cctype>
#include <fstream>

#include <unistd.h>

namespace Vemar::Platform {

namespace {

std::string firstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The unified or data cache of that level among cpu0's, as its sysfs folders describe it.
int64_t sysfsCacheBytes(int level)
{
    const std::string root = "/sys/devices/system/cpu/cpu0/cache/index";
    for (int index = 0; index < 16; ++index) {
        const std::string folder = root + std::to_string(index) + "/";
        const std::string levelText = firstLine(folder + "level");
        if (levelText.empty())
            break;
        const std::string type = firstLine(folder + "type");
        if (levelText == std::to_string(level) && (type == "Unified" || type == "Data"))
            return cacheBytesFromSizeText(firstLine(folder + "size"));
    }
    return 0;
}

} // namespace

int64_t cacheBytesFromSizeText(const std::string& text)
{
    int64_t value = 0;
    std::size_t i = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (value > (int64_t(1) << 40))
            return 0;
        value = value * 10 + (text[i] - '0');
    }
    if (i == 0)
        return 0;
    const std::string unit = text.substr(i);
    if (unit.empty())
        return value;
    if (unit == "K")
        return value << 10;
    if (unit == "M")
        return value << 20;
    if (unit == "G")
        return value << 30;
    return 0;
}

CacheSizes reportedCacheSizes()
{
    CacheSizes sizes;
    const long level2 = ::sysconf(_SC_LEVEL2_CACHE_SIZE);
    sizes.level2 = level2 > 0 ? int64_t(level2) : sysfsCacheBytes(2);
    return sizes;
}

} // namespace Vemar::Platform
