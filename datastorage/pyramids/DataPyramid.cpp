#include "datastorage/pyramids/DataPyramid.h"

#include "datastorage/channels/PixelPlane.h"

#include <atomic>
#include <cmath>

namespace Vemar::DataStorage {

namespace {

// The process-wide transaction counter; its first number is 1.
std::atomic<int32_t> transactionCounter{0};

QSize usableSize(QSize size)
{
    if (size.width() <= 0 || size.height() <= 0 || LevelCountForSize(size) < 1)
        return QSize(64, 64);
    return size;
}

PixelFormat singleEntryFormat(ChannelId id, ChannelType type)
{
    const ChannelEntry entries[] = {{id, type}, {}};
    PixelFormat format;
    format.clear();
    format.assign(entries);
    return format;
}

} // namespace

int32_t DataPyramid::followingTransaction(int32_t current)
{
    if (current == -1)
        return 1;
    return int32_t(uint32_t(current) + 1u);
}

int32_t DataPyramid::nextTransaction()
{
    int32_t current = transactionCounter.load(std::memory_order_relaxed);
    int32_t next = followingTransaction(current);
    while (!transactionCounter.compare_exchange_weak(current, next, std::memory_order_relaxed))
        next = followingTransaction(current);
    return next;
}

QString DataPyramid::formatProblem(const PixelFormat& format, bool hasPalette)
{
    ChannelType common = 0;
    bool first = true;
    for (int32_t i = 0; i < format.count(); ++i) {
        const ChannelEntry& entry = format.entry(i);
        if (entry.id == ChannelId_None)
            continue;
        if (entry.id < 1 || entry.id >= PyramidLevel::SlotCount)
            return QString::asprintf("Unsupported ChannelId: %d\n", entry.id);
        if (!hasPalette && entry.id == ChannelId_Indexed)
            return QStringLiteral("For indexed mode, palette must be defined\n");
        if (hasPalette && entry.id != ChannelId_Indexed)
            return QString::asprintf("Unsupported ChannelId: %d with palette\n", entry.id);
        // Only the numeric types build levels; raw types cannot be reduced.
        if (!isNumericChannelType(entry.type))
            return QString::asprintf("Unsupported ChannelType: %d\n", entry.type);
        if (first) {
            common = entry.type;
            first = false;
            if (hasPalette && common != ChannelType_u8)
                return QStringLiteral("Palette supported only 8bit channel type\n");
        } else if (entry.type != common) {
            return QString::asprintf("Expected ChannelType: %d\n", common);
        }
    }
    return QString();
}

DataPyramid::DataPyramid() = default;

DataPyramid::DataPyramid(const DataPyramid& other)
    : QObject()
    , current_(other.current_)
    , palette_(other.palette_)
    , profile_(other.profile_)
    , smoothing_(other.smoothing_)
{
    levels_.reserve(other.levels_.size());
    for (const auto& level : other.levels_) {
        levels_.push_back(std::make_unique<PyramidLevel>(*level));
        levels_.back()->owner_ = this;
    }
    pending_ = bounds();
}

DataPyramid::DataPyramid(const DataPalette::ptr_t& palette, QSize size, const ProfilePtr& profile)
    : smoothing_(0)
{
    setupLevels(
        size.width(), size.height(), singleEntryFormat(ChannelId_Indexed, ChannelType_u8), palette, profile, false);
}

DataPyramid::DataPyramid(const ChannelSet& set, ChannelType type, QSize size, const ProfilePtr& profile)
{
    setupLevels(size.width(), size.height(), PixelFormat(set, type), nullptr, profile, false);
}

DataPyramid::DataPyramid(const DataChannel& indexed, const DataPalette::ptr_t& palette, const ProfilePtr& profile)
    : smoothing_(0)
{
    setupLevels(indexed.width(), indexed.height(), singleEntryFormat(ChannelId_Indexed, ChannelType_u8), palette,
        profile, true);
    SpinLockGuard guard(levels_[0]->lock_);
    levels_[0]->channels_[ChannelId_Indexed] = DataChannel::ptr_t(new DataChannel(indexed));
}

DataPyramid::DataPyramid(const DataChannel& channel, ChannelId id)
{
    setupLevels(
        channel.width(), channel.height(), singleEntryFormat(id, channel.channelType()), nullptr, nullptr, true);
    if (id < 0 || id >= PyramidLevel::SlotCount)
        return;
    DataChannel::ptr_t copy(new DataChannel(channel));
    SpinLockGuard guard(levels_[0]->lock_);
    levels_[0]->channels_[id] = copy;
}

DataPyramid::DataPyramid(const PixelFormat& format, QSize size, const ProfilePtr& profile)
{
    setupLevels(size.width(), size.height(), format, nullptr, profile, false);
}

DataPyramid::DataPyramid(PixelPlane& plane)
{
    adoptPlane(plane, plane.palette(), plane.profile());
}

DataPyramid::DataPyramid(PyramidLevel& level)
{
    adoptLevel(level);
}

DataPyramid::DataPyramid(ChannelType type, QSize size)
{
    setupLevels(size.width(), size.height(), singleEntryFormat(ChannelId_Alpha, type), nullptr, nullptr, false);
}

DataPyramid::~DataPyramid()
{
    profile_.reset();
    palette_.reset();
    levels_.clear();
}

void DataPyramid::adoptPlane(PixelPlane& plane, const DataPalette::ptr_t& palette, const ProfilePtr& profile)
{
    setupLevels(plane.width(), plane.height(), plane.pixelFormat(ChannelKind_Color | ChannelKind_Special), palette,
        profile, true);
    PyramidLevel& target = *levels_[0];
    SpinLockGuard guard(target.lock_);
    SpinLockGuard planeGuard(plane.lock());
    for (ChannelId id = 1; id < PyramidLevel::SlotCount; ++id)
        target.channels_[id] = plane.channels_[id];
}

void DataPyramid::adoptLevel(PyramidLevel& level)
{
    setupLevels(level.width(), level.height(), level.pixelFormat(ChannelKind_Color | ChannelKind_Special),
        level.palette(), level.profile(), true);
    PyramidLevel& target = *levels_[0];
    const ChannelSet ids = level.channelSet(ChannelKind_Color | ChannelKind_Special);
    for (ChannelId id : ids) {
        level.channel(level.bounds(), id);
        SpinLockGuard guard(target.lock_);
        SpinLockGuard sourceGuard(level.lock_);
        target.channels_[id] = level.channels_[id];
    }
}

void DataPyramid::setupLevels(int32_t width, int32_t height, const PixelFormat& format,
    const DataPalette::ptr_t& palette, const ProfilePtr& profile, bool skip)
{
    const QString problem = formatProblem(format, bool(palette));
    if (!problem.isEmpty())
        VEMAR_FATAL("%s", problem.toUtf8().constData());
    palette_ = palette;
    profile_ = profile;
    QSize size = usableSize(QSize(width, height));
    const int32_t count = LevelCountForSize(size);
    levels_.clear();
    levels_.reserve(size_t(count));
    for (int32_t j = 0; j < count; ++j)
        levels_.push_back(std::make_unique<PyramidLevel>());
    for (int32_t j = 0; j < count; ++j) {
        levels_[size_t(j)]->init(this, j, size, format, skip && j == 0);
        size = NextLevelSize(size);
    }
}

QSize DataPyramid::size() const
{
    // A pyramid without levels reports {0, 0}: its users treat it as an empty image.
    return levels_.empty() ? QSize(0, 0) : levels_[0]->size();
}

DataRect DataPyramid::bounds() const
{
    return levels_.empty() ? DataRect() : levels_[0]->bounds();
}

void DataPyramid::setCurrentLevel(int32_t index, bool keepValid)
{
    if (index == current_ || index < 0 || index >= levelCount())
        return;
    PyramidLevel& next = *levels_[size_t(index)];
    int32_t collected = 0;
    if (keepValid) {
        for (ChannelId id : channelSet(ChannelKind_Color | ChannelKind_Special)) {
            next.ensureValid(next.bounds(), id);
            collected |= int32_t(1) << id;
        }
    }
    PyramidLevel& old = *levels_[size_t(current_)];
    {
        SpinLockGuard guard(old.lock_);
        old.validity_.resize(size_t(old.tileCount()), 0);
    }
    current_ = index;
    {
        SpinLockGuard guard(next.lock_);
        next.validity_.clear();
    }
    if (keepValid) {
        SpinLockGuard guard(old.lock_);
        std::fill(old.validity_.begin(), old.validity_.end(), collected);
    } else {
        for (auto& level : levels_) {
            SpinLockGuard guard(level->lock_);
            level->changed_.add(level->bounds());
            if (level->index_ != current_)
                std::fill(level->validity_.begin(), level->validity_.end(), 0);
        }
    }
    pending_ = bounds();
}

int32_t DataPyramid::levelForScale(double& scale) const
{
    return LevelForScale(levelCount(), scale);
}

int32_t DataPyramid::coarsestLevelAtLeast(int32_t n) const
{
    for (int32_t i = levelCount() - 1; i >= 1; --i) {
        const PyramidLevel& level = *levels_[size_t(i)];
        if (std::max(level.width(), level.height()) >= n)
            return i;
    }
    return 0;
}

void DataPyramid::resize(QSize size)
{
    size = usableSize(size);
    if (levels_.empty()) {
        DataPyramid resized(singleEntryFormat(ChannelId_Alpha, ChannelType_u8), size, profile_);
        swap(resized);
        return;
    }
    if (this->size() == size)
        return;
    if (palette_) {
        DataPyramid resized(palette_, size, profile_);
        swap(resized);
        return;
    }
    DataPyramid resized(channelSet(ChannelKind_Color | ChannelKind_Special), channelType(), size, profile_);
    swap(resized);
}

void DataPyramid::swap(DataPyramid& other)
{
    std::swap(current_, other.current_);
    if (&other != this)
        levels_.swap(other.levels_);
    std::swap(palette_, other.palette_);
    std::swap(profile_, other.profile_);
    std::swap(smoothing_, other.smoothing_);
    for (auto& level : levels_)
        level->owner_ = this;
    for (auto& level : other.levels_)
        level->owner_ = &other;
    const int32_t transaction = nextTransaction();
    pending_ = bounds();
    announceWith(Signal::Recreated, transaction);
    other.pending_ = other.bounds();
    other.announceWith(Signal::Recreated, transaction);
}

PyramidLevel* DataPyramid::currentLevelRecord()
{
    if (current_ < 0 || current_ >= levelCount())
        return nullptr;
    return levels_[size_t(current_)].get();
}

DataChannel* DataPyramid::channel(ChannelId id)
{
    PyramidLevel* level = currentLevelRecord();
    return level ? level->channel(id) : nullptr;
}

DataChannel* DataPyramid::channel(const DataRect& rect, ChannelId id)
{
    PyramidLevel* level = currentLevelRecord();
    return level ? level->channel(rect, id) : nullptr;
}

DataChannel* DataPyramid::channelForWrite(ChannelId id)
{
    PyramidLevel* level = currentLevelRecord();
    return level ? level->channelForWrite(id) : nullptr;
}

DataChannel* DataPyramid::channelForWrite(const DataRect& rect, ChannelId id)
{
    PyramidLevel* level = currentLevelRecord();
    return level ? level->channelForWrite(rect, id) : nullptr;
}

DataChannel* DataPyramid::detachChannel(ChannelId id)
{
    PyramidLevel* level = currentLevelRecord();
    return level ? level->detachChannel(id) : nullptr;
}

DataChannel* DataPyramid::detachChannel(const DataRect& rect, ChannelId id)
{
    PyramidLevel* level = currentLevelRecord();
    return level ? level->detachChannel(rect, id) : nullptr;
}

ChannelSet DataPyramid::channelSet(int32_t kindMask) const
{
    return levels_.empty() ? ChannelSet() : levels_[0]->channelSet(kindMask);
}

ChannelType DataPyramid::channelType() const
{
    return levels_.empty() ? 0 : levels_[0]->channelType(ChannelId_None);
}

void DataPyramid::announceWith(Signal signal, int32_t transaction)
{
    switch (signal) {
    case Signal::Recreated:
        emit Recreated(transaction);
        break;
    case Signal::Updated:
        emit Updated(transaction);
        break;
    case Signal::PaletteChanged:
        emit PaletteChanged(transaction);
        break;
    case Signal::ProfileChanged:
        emit ProfileChanged(transaction);
        break;
    }
    pending_.clear();
}

void DataPyramid::announce(Signal signal)
{
    announceWith(signal, nextTransaction());
}

void DataPyramid::setPalette(const DataPalette::ptr_t& palette)
{
    if (SamePalette(palette_, palette))
        return;
    smoothing_ = palette ? (palette->smoothing() ? 1 : 0) : 0;
    palette_ = palette;
    announce(Signal::PaletteChanged);
}

void DataPyramid::setProfile(const ProfilePtr& profile)
{
    if (profile_ == profile)
        return;
    profile_ = profile;
    announce(Signal::ProfileChanged);
}

void DataPyramid::notifyUpdated()
{
    if (!pending_.isEmpty())
        announce(Signal::Updated);
}

void DataPyramid::notifyPaletteChanged()
{
    announce(Signal::PaletteChanged);
}

void DataPyramid::notifyProfileChanged()
{
    announce(Signal::ProfileChanged);
}

void DataPyramid::markRegion(const DataRegion& region, ChannelId id)
{
    PyramidLevel* level = currentLevelRecord();
    if (level == nullptr)
        return;
    for (const DataRect& rect : region)
        level->markChanged(rect, id);
}

void DataPyramid::finishUpdate(const DataPalette::ptr_t& palette, const ProfilePtr& profile)
{
    if (profile_ == profile) {
        if (palette_ && !SamePalette(palette_, palette)) {
            palette_ = palette;
            announce(Signal::PaletteChanged);
        } else if (!pending_.isEmpty()) {
            announce(Signal::Updated);
        }
        return;
    }
    profile_ = profile;
    palette_ = palette;
    announce(Signal::ProfileChanged);
}

void DataPyramid::updateFrom(DataPyramid& source, const DataRegion& region)
{
    if (current_ < 0 || current_ >= source.levelCount())
        return;
    updateFrom(source.level(current_), region);
}

void DataPyramid::updateFrom(PyramidLevel& source, const DataRegion& region)
{
    PyramidLevel* target = currentLevelRecord();
    if (target == nullptr)
        return;
    bool first = true;
    for (ChannelId id : channelSet(ChannelKind_Color | ChannelKind_Special)) {
        for (const DataRect& rect : region)
            source.ensureValid(rect, id);
        if (&source != target) {
            SpinLockGuard guard(target->lock_);
            SpinLockGuard sourceGuard(source.lock_);
            if (source.channels_[id])
                target->channels_[id] = source.channels_[id];
        }
        // Marking takes the level locks itself, so it runs once the slot is shared.
        if (first)
            markRegion(region, id);
        first = false;
    }
    finishUpdate(source.palette(), source.profile());
}

void DataPyramid::updateFrom(PixelPlane& source, const DataRegion& region)
{
    PyramidLevel* target = currentLevelRecord();
    if (target == nullptr)
        return;
    const ChannelSet ids = channelSet(ChannelKind_Color | ChannelKind_Special);
    {
        SpinLockGuard guard(target->lock_);
        SpinLockGuard planeGuard(source.lock());
        for (ChannelId id : ids) {
            if (source.channels_[id])
                target->channels_[id] = source.channels_[id];
        }
    }
    if (!ids.isEmpty())
        markRegion(region, *ids.begin());
    // The signal goes out with every lock released: a directly connected receiver may read us.
    finishUpdate(source.palette(), source.profile());
}

void DataPyramid::replaceChannel(ChannelId id, const DataChannel& channel, const DataRegion& region)
{
    PyramidLevel* target = currentLevelRecord();
    if (target == nullptr || id < 0 || id >= PyramidLevel::SlotCount)
        return;
    DataChannel::ptr_t copy(new DataChannel(channel));
    {
        SpinLockGuard guard(target->lock_);
        target->channels_[id] = copy;
    }
    markRegion(region, id);
    if (!pending_.isEmpty())
        announce(Signal::Updated);
}

bool DataPyramid::replaceChannelIfWhole(
    const DataChannel& channel, ChannelId id, const DataRegion& region, QPoint offset)
{
    PyramidLevel* target = currentLevelRecord();
    if (target == nullptr || levels_.empty())
        return false;
    if (channel.size() != target->size() || !offset.isNull())
        return false;
    const ChannelType type = channelType();
    if (type == 0 || channel.channelType() != type || !levels_[0]->hasChannel(id))
        return false;
    // Only a change of the whole channel may replace it; anything less keeps the pixels outside.
    DataRegion uncovered(channel.bounds());
    uncovered.subtractRegion(region);
    if (!uncovered.isEmpty())
        return false;
    replaceChannel(id, channel, region);
    return true;
}

} // namespace Vemar::DataStorage
