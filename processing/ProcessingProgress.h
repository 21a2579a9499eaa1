#pragma once

#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cstdint>

// What a caller hands a region driver to follow a run and to stop it early. The driver sets total
// (the tile visits the run will make) and done (0) under the mutex at the start, calls tileDone
// after every tile visit with no lock held, and reads stop before the run and after each tileDone:
// a stop ends the run between two tiles, so every tile is either done or untouched.
//
// stop may be set from any thread (a cancel button), hence atomic.

namespace Vemar::DataStorage {

class ProcessingProgress
{
public:
    virtual ~ProcessingProgress() = default;

    // Counts the visit; callers that report progress or decide to stop override it.
    virtual void tileDone()
    {
        QMutexLocker guard(&mutex);
        ++done;
    }

    int32_t total = 0;
    int32_t done = 0;
    // Guards total and done.
    QMutex mutex;
    std::atomic<bool> stop{false};
};

} // namespace Vemar::DataStorage
