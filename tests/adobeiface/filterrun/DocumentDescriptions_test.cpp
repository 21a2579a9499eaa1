/*
 * Checks how FillDocumentInfo turns a run document into the descriptor tree reached through the
 * filter record. A fixture sets up the pyramids, document info and record, then makes that call
 * once, and the tests only read the result. Channel descriptors form a list linked by next and
 * carry port numbers rather than pixels. Those numbers are resolved through the PortMap filled by
 * the same call, which leads back to the fixture's own pyramids.
 */
#include "adobeiface/filterrun/DocumentDescriptions.h"
#include "adobeiface/filterrun/FilterRecordGeometry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

using namespace Vemar::AdobeIFace;
using namespace Vemar::AdobeIFace::Stub;
using namespace Vemar::DataStorage;

namespace {

// The port entries point at the pyramids inside document, so a copied or moved fixture would still
// have ports that refer to the old object; build it in place and keep it alive while its
// descriptors are used.
struct Described
{
    RunDocument document;
    FilterRecordBlock block;
    PortMap ports;

    Described(bool mask, bool transparency)
    {
        const ChannelSet channels(4, ChannelId_Red, ChannelId_Green, ChannelId_Blue, ChannelId_Alpha);
        DataPyramid input(channels, ChannelType_u8, QSize(40000, 30), nullptr);
        document.inputPyramid.swap(input);
        document.outputPyramid.assign(document.inputPyramid);
        // Blue is left out although the pyramid has it, so the test can tell a channel that is
        // listed but disabled from one that is missing.
        document.info.documentChannels = ChannelSet(3, ChannelId_Red, ChannelId_Green, ChannelId_Alpha);
        // Left, top, right and bottom all differ, so a mixed-up edge shows in the limitBounds
        // checks.
        document.info.targetArea = DataRect(1, 2, 3, 4);
        document.info.documentSize = document.info.layerSize = QSize(40000, 30);
        if (mask) {
            document.info.hasMask = true;
            document.info.maskBounds = DataRect(5, 6, 15, 16);
            DataPyramid m(ChannelType_u8, QSize(40000, 30));
            document.maskPyramid.swap(m);
        }
        if (transparency) {
            document.info.hasTransparency = true;
            document.info.transparencyOrigin = QPoint(7, 8);
            DataPyramid t(ChannelType_u8, QSize(40000, 30));
            document.inputTransparency.swap(t);
            document.outputTransparency.assign(document.inputTransparency);
        }
        block.record().imageMode = 3;
        block.record().depth = 8;
        FilterRecordGeometry::setWholeSize(block.record(), {30, 40000});
        // Has to come last, since it describes the state set above.
        FillDocumentInfo(block, document, ports);
    }
    const ReadImageDocumentDesc& desc() const { return *block.record().documentInfo; }
};

TEST(DocumentDescriptions, CompositeChainTransparencyAndThe32BitBounds)
{
    const Described d(false, false);
    const ReadImageDocumentDesc& desc = d.desc();
    EXPECT_EQ(desc.maxVersion, 4);
    EXPECT_EQ(desc.imageMode, 3);
    EXPECT_EQ(desc.bounds.right, 40000); // the 16-bit whole size could not hold it
    EXPECT_EQ(desc.bounds.bottom, 30);
    EXPECT_EQ(desc.fixedWord42, 42);
    EXPECT_EQ(desc.compositeCount, 3);
    EXPECT_EQ(desc.hasAlpha, 1);
    const int16_t types[] = {1, 2, 3};
    const char* names[] = {"Red", "Green", "Blue"};
    const ReadChannelDesc* c = desc.targetCompositeChannels;
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->channelType, types[i]);
        EXPECT_STREQ(c->name, names[i]);
        EXPECT_EQ(c->maxVersion, 5);
        EXPECT_EQ(c->tileSize.h, 256);
        EXPECT_EQ(c->bounds.right, 40000);
        EXPECT_EQ(c->isEnabled, i == 2 ? 0 : 1); // Blue is not in the document set
        EXPECT_NE(c->port, 0);
        EXPECT_NE(c->writePort, c->port);
        c = c->next;
    }
    EXPECT_EQ(c, nullptr);
    // Present although hasTransparency is false in this fixture: that flag governs the layer mask,
    // as the other test shows.
    ASSERT_NE(desc.targetTransparency, nullptr);
    EXPECT_EQ(desc.targetTransparency->channelType, 16);
    EXPECT_EQ(desc.targetTransparency->limitBounds.left, 1);
    EXPECT_EQ(desc.targetTransparency->limitBounds.bottom, 4);
    // The merged pointers are expected to be the very same descriptors as the target ones, not
    // equal copies.
    EXPECT_EQ(desc.mergedCompositeChannels, desc.targetCompositeChannels);
    EXPECT_EQ(desc.mergedTransparency, desc.targetTransparency);
    EXPECT_EQ(desc.selection, nullptr);
    EXPECT_EQ(desc.targetLayerMask, nullptr);
}

TEST(DocumentDescriptions, SelectionAndLayerMaskWithTheirOwnPorts)
{
    Described d(true, true);
    const ReadImageDocumentDesc& desc = d.desc();
    ASSERT_NE(desc.selection, nullptr);
    EXPECT_EQ(desc.selection->channelType, 19);
    EXPECT_EQ(desc.selection->depth, 8);
    EXPECT_EQ(desc.selection->target, 0);
    EXPECT_EQ(desc.selection->bounds.left, 5);
    EXPECT_EQ(desc.selection->bounds.bottom, 16);
    const std::optional<PortEntry> selection = d.ports.find(desc.selection->port);
    ASSERT_TRUE(selection.has_value());
    EXPECT_EQ(selection->pyramid, &d.document.maskPyramid);
    EXPECT_TRUE(selection->readable);

    // The separate transparency plane is presented as the layer mask, with bounds starting at
    // transparencyOrigin (7, 8) and writes going to outputTransparency.
    ASSERT_NE(desc.targetLayerMask, nullptr);
    EXPECT_EQ(desc.targetLayerMask->channelType, 17);
    EXPECT_EQ(desc.targetLayerMask->target, 0);
    EXPECT_EQ(desc.targetLayerMask->bounds.left, 7);
    EXPECT_EQ(desc.targetLayerMask->bounds.top, 8);
    const std::optional<PortEntry> written = d.ports.findWritable(desc.targetLayerMask->writePort);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->pyramid, &d.document.outputTransparency);
    // The read port must not resolve as writable, or a write through it could reach the input.
    EXPECT_FALSE(d.ports.findWritable(desc.targetLayerMask->port).has_value());

    const std::optional<PortEntry> red = d.ports.findWritable(desc.targetCompositeChannels->writePort);
    ASSERT_TRUE(red.has_value());
    EXPECT_EQ(red->channel, ChannelId_Red);
    EXPECT_EQ(red->pyramid, &d.document.outputPyramid);
}

} // namespace
