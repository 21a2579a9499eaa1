#pragma once

#include "cmm/Profile.h"
#include "colorbridge/ColorExchange.h"
#include "datastorage/geometry/DataRect.h"
#include "datastorage/vocabulary/ChannelSet.h"
#include "datastorage/vocabulary/ChannelType.h"
#include "datastorage/vocabulary/DataPalette.h"

#include <QDataStream>
#include <QPoint>
#include <QSize>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

// The document description Tessaly sends first with a document: element type and channel sets,
// geometry of document, layer, selection mask and transparency, the two colours, palette, profile,
// whether saved parameters follow, and the title. The block is a Qt data stream (Qt 5.9 form,
// big-endian); the colour and palette payloads inside it are little-endian as they lie.
//
// Everything in the block comes from outside: parse refuses a block whose values would make the
// later steps read or size memory wrongly (a short colour or palette array, more than 256 palette
// entries, a channel id outside 0..24, a list longer than the block, a negative size, a working
// area beyond the image store's limits, element types the host cannot serve) and says why. A block
// that merely ends early reads as zeros from where it ends.

namespace Vemar::AdobeIFace::Stub {

class HostDocumentInfo
{
public:
    HostDocumentInfo();

    // False, with the reason in error(), for a block that must be refused; the record may then be
    // partly filled and is not used.
    bool parse(const uint8_t* data, std::size_t size);
    bool parse(const std::vector<uint8_t>& block) { return parse(block.data(), block.size()); }
    void serialize(std::vector<uint8_t>& block) const;
    const std::string& error() const { return error_; }

    // Where the pyramids of a run lie, in document coordinates; the pyramids are its size.
    DataStorage::DataRect workingArea() const;
    // Where the mask's and the transparency's samples go, in pyramid coordinates (empty when they
    // lie outside; never inverted).
    DataStorage::DataRect maskRect() const;
    DataStorage::DataRect transparencyRect() const;
    // The plane list (14 standing for the transparency plane) and whether the input's colour
    // channels are inverted (CMYK). Throws std::runtime_error
    // "Vemar::AdobeIFace::Stub::StubBroker::Process_HostDocumentData" when no list fits.
    std::vector<DataStorage::ChannelId> planeList(bool& invert) const;

    DataStorage::ChannelType elementType = 0;
    DataStorage::ChannelSet imageChannels;
    QSize documentSize{0, 0};
    QSize layerSize{0, 0};
    QPoint documentOrigin{0, 0};
    DataStorage::DataRect maskBounds;
    DataStorage::DataRect targetArea;
    bool hasMask = false;
    DataStorage::ChannelType maskType = 0;
    QSize maskSize{0, 0};
    QPoint maskOrigin{0, 0};
    bool hasTransparency = false;
    DataStorage::ChannelType transparencyType = 0;
    QSize transparencySize{0, 0};
    QPoint transparencyOrigin{0, 0};
    DataStorage::ChannelSet documentChannels;
    bool protectedTransparency = false;
    bool reservedFlag = false;
    DataStorage::ColorExchange foreground;
    DataStorage::ColorExchange background;
    DataStorage::DataPalette::ptr_t palette;
    CMM::cProfile::ptr_t profile;
    double resolution = 72.0;
    bool savedParameters = false;
    QString title;

private:
    bool refuse(const char* reason);
    // The parts of parse; each returns what is wrong, or null.
    const char* readGeometry(QDataStream& stream, int64_t listLimit);
    const char* readColoursAndTables(QDataStream& stream);
    const char* limitsProblem() const;
    std::string error_;
};

} // namespace Vemar::AdobeIFace::Stub
