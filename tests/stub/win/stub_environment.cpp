// Prepares what start-up prepares before the stub's operations run: the CRC
// table, the choice of the crypto code, the record signatures, the blocks of start-up and the expanded
// message catalogue, and the own path as ModulePath.
#include <gtest/gtest.h>
#include <windows.h>

#include "message_box_recorder.h"
#include "format/byte_source.h"
#include "format/inflate.h"
#include "format/cpu_features.h"
#include "format/crc32.h"
#include "stub/startup/startup.h"

namespace {

class StubEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        BuildCrcTable();
        SelectCryptoCode();
        ComposeSignatures();
        SlidingWindow = (unsigned char *)LocalAlloc(LMEM_ZEROINIT, WINDOW_ALLOC);
        InputBuffer = (unsigned char *)LocalAlloc(LMEM_ZEROINIT, PIPE_BUFFER_ALLOC);
        StagingBuffer = (unsigned char *)LocalAlloc(LMEM_ZEROINIT, PIPE_BUFFER_ALLOC);
        CustomCaption = (char *)GlobalAlloc(GMEM_ZEROINIT, SFX_CAPTION_MAX + 1);
        InfoText = (char *)GlobalAlloc(GMEM_ZEROINIT, SFX_INFO_MAX + 1);
        MessageBuffer = (char *)GlobalAlloc(GMEM_ZEROINIT, MESSAGE_BUFFER_SIZE);
        ASSERT_TRUE(SlidingWindow && InputBuffer && StagingBuffer && CustomCaption && InfoText
                    && MessageBuffer);
        ASSERT_EQ(RecoveryCodeOf([] { ExpandCatalogue(); }), 0) << "the catalogue did not expand";
        ASSERT_NE(GetModuleFileNameA(nullptr, ModulePath, PATH_BUFFER_SIZE), 0u);
        ResetMessageBoxes();
    }
};

::testing::Environment *const stubEnvironment =
    ::testing::AddGlobalTestEnvironment(new StubEnvironment);

}  // namespace
