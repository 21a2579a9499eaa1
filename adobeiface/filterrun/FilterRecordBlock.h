#pragma once

#include "adobeiface/interface/FilterRecord.h"
#include "cmm/Profile.h"

#include <cstddef>
#include <deque>
#include <thread>

// The filter record with its companions: the 32-bit geometry, a 256-byte error buffer, the monitor
// description and pools of the records that hang off the record (descriptor parameters, document
// and channel descriptions). A record handed out by a pool is zeroed and keeps its address until
// the block is destroyed. One block per broker; the run fills it once.
//
// The monitor description is taken for a run, not when the block is built: the profile manager's
// first use reports that it found no monitor profile of the system, and a Tendril that never runs
// a filter keeps its log free of it. That first use takes milliseconds (it makes the built-in
// profiles), so the description may be made ahead on a thread of its own while the document
// arrives, and the run's preparation takes it from there.
//
// Threads: the worker thread; the thread that describes the monitor ahead touches only what it
// makes, which the worker reads once it has joined it.

namespace Vemar::AdobeIFace::Stub {

template <typename Record> class RecordPool
{
public:
    Record* next()
    {
        if (cursor_ == nodes_.size())
            nodes_.emplace_back();
        Record* record = &nodes_[cursor_++];
        *record = Record{};
        return record;
    }
    void clear()
    {
        nodes_.clear();
        cursor_ = 0;
    }
    std::size_t used() const { return cursor_; }

private:
    std::deque<Record> nodes_; // never moves what it holds
    std::size_t cursor_ = 0;
};

// The monitor description of a profile: the chromaticities of its colorants and its media white
// as Fixed values, gamma 2.2 and ambient 1.0. A profile without the three colorant tags, or
// without one (null), gives zero colorants; a zero XYZ gives zero chromaticities, never a division
// by zero.
PlugInMonitor MonitorFromProfile(const CMM::cProfile* profile);

// The primary monitor's profile ("*SCREEN0" of the colour bridge's profile manager), which the
// monitor description is made from.
CMM::cProfile::ptr_t ScreenProfile();

class FilterRecordBlock
{
public:
    FilterRecordBlock();
    ~FilterRecordBlock();
    FilterRecordBlock(const FilterRecordBlock&) = delete;
    FilterRecordBlock& operator=(const FilterRecordBlock&) = delete;

    // Starts making the monitor's description on a thread of its own; without a thread, nothing.
    void describeMonitorAhead() noexcept;
    // The record's monitor from the screen profile: the description made ahead, else made now.
    void describeMonitor();

    FilterRecord& record() { return record_; }
    const FilterRecord& record() const { return record_; }
    BigDocumentStruct& bigDocument() { return bigDocument_; }
    unsigned char* errorBuffer() { return errorBuffer_; }

    PIDescriptorParameters* nextDescriptorParameters() { return descriptorParameters_.next(); }
    ReadImageDocumentDesc* nextDocumentDescription() { return documentDescriptions_.next(); }
    ReadChannelDesc* nextChannelDescription() { return channelDescriptions_.next(); }

private:
    FilterRecord record_{};
    BigDocumentStruct bigDocument_{};
    unsigned char errorBuffer_[256] = {};
    RecordPool<PIDescriptorParameters> descriptorParameters_;
    RecordPool<ReadImageDocumentDesc> documentDescriptions_;
    RecordPool<ReadChannelDesc> channelDescriptions_;
    // The description made ahead, which is there once the thread has been joined.
    PlugInMonitor monitorAhead_{};
    bool madeAhead_ = false;
    std::thread describing_;
};

} // namespace Vemar::AdobeIFace::Stub
