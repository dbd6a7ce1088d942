// The pieces of a streamed file: read on the piece pool in file order, and
// read by the writer itself when the pool cannot take them.
#include <gtest/gtest.h>

#include "Agent/Installer/Pipeline/JobAdders.h"
#include "Agent/Installer/Pipeline/JobsTestSupport.h"
#include "Agent/Installer/Pipeline/PieceStream.h"

namespace {

using namespace Agent::Installer;
using KvrrefFixture::Bytes;
using Tarnwell::Jobs::RefPtr;

// Drives a PieceStream directly, without the pass-through job that would normally write its
// pieces, so the bytes can be compared in memory.
class PieceStreams : public InstallerTest::ChainFixture {
protected:
    // Streams the whole file through the pieces; the drain starts their jobs.
    Bytes Stream(const PieceSource& source, HKFile fallback, std::uint64_t size) {
        RefPtr<PieceStream> stream(new PieceStream(source, size));
        Bytes out;
        // All pieces are launched before the first is awaited. This suits contents of at most
        // kWindow pieces, as the test below uses.
        for (std::uint64_t piece = 0; piece < stream->PieceCount(); ++piece) stream->Launch(piece);
        for (std::uint64_t piece = 0; piece < stream->PieceCount(); ++piece) {
            // Launch only queues a piece's job, and nothing runs until a drain, so awaiting
            // without it could wait for a job that never starts.
            EXPECT_TRUE(GetInstallerEngine().DrainJobs(false).IsOk());
            std::uint32_t count = 0;
            int answer = -1;
            // Await gives the bytes of one piece and sets count to their number, which is smaller
            // for the last piece. The fallback handle is what the caller reads through when the
            // piece's own job could not deliver.
            const std::uint8_t* bytes = stream->Await(piece, fallback, count, answer);
            EXPECT_NE(bytes, nullptr) << piece;
            if (bytes == nullptr) return out;
            out.insert(out.end(), bytes, bytes + count);
        }
        return out;
    }
};

TEST_F(PieceStreams, EveryPieceArrivesInOrderWhoeverReadsIt) {
    // Exactly kWindow pieces, the last one 77 bytes short, so the full window and a short tail are
    // both covered.
    const Bytes content = KvrrefFixture::Content(PieceStream::kWindow * PieceStream::kPieceSize - 77, 9);
    HKArchive a = MakeArchive(m_root + "/../p.kvr", {{"Data\\p.bin", content, true}});
    ASSERT_NE(a, 0u);
    RefPtr<HKFileJobData> fallback(new HKFileJobData);
    ASSERT_TRUE(OpenSourceFile(*fallback, "Data\\p.bin", nullptr, a, kOpenPlain, -1, -1).IsOk());
    const struct {
        const char* what;
        const char* name;
        bool poolsClosed;
    } cases[] = {
        {"on the piece pool", "Data\\p.bin", false},
        {"by the writer: the pools are closed", "Data\\p.bin", true},
        {"by the writer: no handle of their own", "Data\\gone.bin", false},
    };
    for (const auto& c : cases) {
        PieceSource source;
        source.name = c.name;
        source.archive = a;
        // WaitAll leaves the pools closed, so the launches are refused. ReopenAll after the case
        // restores them for the next one.
        if (c.poolsClosed) m_controller.WaitAll();
        EXPECT_TRUE(Stream(source, fallback->Handle(), content.size()) == content) << c.what;
        m_controller.ReopenAll();
    }
}

}  // namespace
