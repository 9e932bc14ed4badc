// The records of a stream connection against the bytes its peer acknowledged.
#include "net/stream_ledger.h"
#include "net/tls/tls_transport.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesp {
namespace {

TEST(StreamLedger, SplitsTheRecordsAtTheBytesAcknowledged) {
    struct Row {
        std::vector<size_t> lengths;
        uint64_t held;  // bytes still unacknowledged
        uint64_t taken, taken_bytes, in_doubt;
    };
    const Row rows[] = {
        {{10, 10, 10}, 0, 3, 30, 0},
        {{10, 10, 10}, 30, 0, 0, 3},
        {{10, 10, 10}, 10, 2, 20, 1},
        // A record acknowledged in part is in doubt.
        {{10, 10, 10}, 11, 1, 10, 2},
        {{10, 10, 10}, 19, 1, 10, 2},
        {{5, 100, 7}, 7, 2, 105, 1},
        {{}, 0, 0, 0, 0},
        // More held than written: nothing is taken.
        {{10}, 50, 0, 0, 1},
    };
    for (const Row& row : rows) {
        StreamLedger ledger;
        ledger.start(41);
        for (size_t length : row.lengths) {
            ledger.wrote(length);
        }
        ledger.unacknowledged(row.held);
        SCOPED_TRACE(row.held);
        EXPECT_EQ(ledger.taken(), row.taken);
        EXPECT_EQ(ledger.taken_bytes(), row.taken_bytes);
        EXPECT_EQ(ledger.in_doubt(), row.in_doubt);
        EXPECT_EQ(ledger.first_in_doubt(), 41 + row.taken);
        EXPECT_EQ(ledger.last_in_doubt(), 40 + row.lengths.size());
    }
}

TEST(StreamLedger, LaterCountsOnlyTakeMore) {
    StreamLedger ledger;
    ledger.start(1);
    for (int i = 0; i < 4; ++i) {
        ledger.wrote(10);
    }
    ledger.unacknowledged(15);
    EXPECT_EQ(ledger.taken(), 2u);
    ledger.wrote(10);
    ledger.unacknowledged(10);
    EXPECT_EQ(ledger.taken(), 4u);
    EXPECT_EQ(ledger.in_doubt(), 1u);
    EXPECT_EQ(ledger.first_in_doubt(), 5u);
}

TEST(StreamLedger, FollowsASendBufferOfAnySizeRecordByRecord) {
    // Far more small records unacknowledged than any fixed table of single records would
    // keep, as a send buffer of megabytes holds: every one acknowledged is taken.
    const uint64_t records = 2000000;
    StreamLedger ledger;
    ledger.start(1);
    for (uint64_t i = 0; i < records; ++i) {
        ledger.wrote(i < records / 2 ? 6 : 7);
    }
    const uint64_t bytes = records / 2 * 13;
    ledger.unacknowledged(bytes - 1000 * 6 - 3);
    EXPECT_EQ(ledger.taken(), 1000u);
    EXPECT_EQ(ledger.taken_bytes(), 6000u);
    // Into the records of the second length.
    ledger.unacknowledged(100 * 7);
    EXPECT_EQ(ledger.taken(), records - 100);
    EXPECT_EQ(ledger.first_in_doubt(), records - 99);
    EXPECT_EQ(ledger.last_in_doubt(), records);
}

TEST(StreamLedger, LengthsBeyondItsRunsAreTakenTogether) {
    // Each record of a length of its own, more of them than the ledger has runs: the newest
    // run takes the rest, which count as taken only with all of their bytes.
    const uint64_t records = 10000;
    StreamLedger ledger;
    ledger.start(1);
    uint64_t bytes = 0;
    for (uint64_t i = 0; i < records; ++i) {
        ledger.wrote(1 + i % 2);
        bytes += 1 + i % 2;
    }
    ledger.unacknowledged(bytes - 3);  // the first two records
    EXPECT_EQ(ledger.taken(), 2u);
    ledger.unacknowledged(1);  // all but the last byte
    EXPECT_LT(ledger.taken(), records);
    EXPECT_GE(ledger.taken(), 4000u);  // the records of the runs kept one by one
    ledger.unacknowledged(0);
    EXPECT_EQ(ledger.taken(), records);
    EXPECT_EQ(ledger.taken_bytes(), bytes);
}

}  // namespace
}  // namespace vesp

namespace vesp {
namespace {

TEST(TlsBatchMarks, ABatchIsAcknowledgedOnlyWithAllOfItsTlsBytes) {
    // Batches of 100 bytes, each 110 bytes of TLS records on the socket after a handshake of
    // 500 bytes.
    struct Row {
        uint64_t held;            // of the TLS bytes written, still unacknowledged
        uint64_t unacknowledged;  // of the batches' own bytes
    };
    const Row rows[] = {
        {0, 0},     {110, 100},  {111, 200},  // one byte of the second batch is missing
        {219, 200}, {220, 200},  {221, 300},
        {330, 300}, {2000, 300},  // more than was written: nothing is acknowledged
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.held);
        TlsBatchMarks marks;
        uint64_t socket = 500;
        for (int i = 0; i < 3; ++i) {
            socket += 110;
            marks.wrote(100, socket);
        }
        EXPECT_EQ(marks.unacknowledged(socket, row.held), row.unacknowledged);
    }
}

TEST(TlsBatchMarks, BatchesBeyondTheMarksKeptAreAcknowledgedWithTheNewest) {
    TlsBatchMarks marks;
    uint64_t socket = 0;
    for (int i = 0; i < 40; ++i) {
        socket += 10;
        marks.wrote(10, socket);
    }
    // The oldest batches keep their marks: the first one is acknowledged on its own.
    EXPECT_EQ(marks.unacknowledged(socket, 390), 390u);
    // The batches after the last mark kept go together with it.
    EXPECT_EQ(marks.unacknowledged(socket, 20), 90u);
    EXPECT_EQ(marks.unacknowledged(socket, 0), 0u);
}

}  // namespace
}  // namespace vesp
