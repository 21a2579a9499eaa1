#include "processing/BaseDataProcessing.h"

namespace Vemar::DataStorage {

void BaseDataProcessing::setOpacity(float x)
{
    opacity_ = x;
}

bool BaseDataProcessing::alwaysCheckShortcut() const
{
    return false;
}

bool BaseDataProcessing::equalFirstSourcesGiveThemBack() const
{
    return false;
}

int32_t BaseDataProcessing::shortcut(const void* p1, const void* p2, const void* p3, const void* p4, const void* p5)
{
    return p1 && p2 && p3 && p4 && p5 ? -1 : 0;
}

int32_t BaseDataProcessing::shortcut(const void* p1, const void* p2, const void* p3, const void* p4)
{
    return p1 && p2 && p3 && p4 ? -1 : 0;
}

int32_t BaseDataProcessing::shortcut(const void* p1, const void* p2, const void* p3)
{
    return p1 && p2 && p3 ? -1 : 0;
}

int32_t BaseDataProcessing::shortcut(const void* p1, const void* p2)
{
    return p1 && p2 ? -1 : 0;
}

int32_t BaseDataProcessing::shortcut(const void* p1)
{
    return p1 ? -1 : 0;
}

void BaseDataProcessing::process(
    void*, const void*, const void*, const void*, const void*, const void*, const ProcessingSize*, int32_t)
{ }

void BaseDataProcessing::process(
    void*, const void*, const void*, const void*, const void*, const ProcessingSize*, int32_t)
{ }

void BaseDataProcessing::process(void*, const void*, const void*, const void*, const ProcessingSize*, int32_t) { }

void BaseDataProcessing::process(void*, const void*, const void*, const ProcessingSize*, int32_t) { }

void BaseDataProcessing::process(void*, const void*, const ProcessingSize*, int32_t) { }

} // namespace Vemar::DataStorage
